#pragma once

// A small reader of SPIR-V words for checking our own shader modules: the
// header, the instruction stream, and the few module-level facts the
// interface checks look at. A damaged stream is an error value, never a read
// past the end. It is not a validator: spirv-val runs on every module at
// build time.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::spirv {

using Id = std::uint32_t;

constexpr std::uint32_t magicNumber = 0x07230203;

// Only the opcodes and enumerants these checks use, with their registered
// SPIR-V values (the build machine has no SPIR-V headers).
enum class Op : std::uint16_t {
    Source = 3,
    SourceExtension = 4,
    Name = 5,
    MemberName = 6,
    Line = 8,
    ExtInstImport = 11,
    ExtInst = 12,
    MemoryModel = 14,
    EntryPoint = 15,
    ExecutionMode = 16,
    Capability = 17,
    TypeInt = 21,
    TypeFloat = 22,
    TypeStruct = 30,
    TypePointer = 32,
    Constant = 43,
    SpecConstantTrue = 48,
    SpecConstantFalse = 49,
    SpecConstant = 50,
    SpecConstantComposite = 51,
    SpecConstantOp = 52,
    Function = 54,
    FunctionEnd = 56,
    Variable = 59,
    Decorate = 71,
    ConvertFToU = 109,
    ConvertFToS = 110,
    FNegate = 127,
    FAdd = 129,
    FSub = 131,
    FMul = 133,
    FDiv = 136,
    SRem = 138,
    SMod = 139,
    FRem = 140,
    FMod = 141,
    VectorTimesScalar = 142,
    MatrixTimesScalar = 143,
    VectorTimesMatrix = 144,
    MatrixTimesVector = 145,
    MatrixTimesMatrix = 146,
    OuterProduct = 147,
    Dot = 148,
    MemberDecorate = 72,
    ExecutionModeId = 331,
};

enum class Capability : std::uint32_t { Shader = 1 };
enum class AddressingModel : std::uint32_t { Logical = 0 };
enum class MemoryModel : std::uint32_t { GLSL450 = 1 };
enum class SourceLanguage : std::uint32_t { GLSL = 2 };
enum class ExecutionModel : std::uint32_t { Vertex = 0, Fragment = 4 };
enum class ExecutionMode : std::uint32_t { OriginUpperLeft = 7 };

enum class StorageClass : std::uint32_t {
    Input = 1,
    Uniform = 2,
    Output = 3,
    Private = 6,
    PushConstant = 9,
};

enum class Decoration : std::uint32_t {
    SpecId = 1,
    Block = 2,
    Location = 30,
    Binding = 33,
    DescriptorSet = 34,
    Offset = 35,
    NoContraction = 42,
};

// Instructions of the GLSL.std.450 set that the checks name.
enum class Glsl450 : std::uint32_t { Fract = 10, FClamp = 43, FMix = 46, SmoothStep = 49 };

struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t generator;
    std::uint32_t bound;
    std::uint32_t schema;
};

struct Instruction {
    std::uint16_t opcode;
    std::size_t word_offset;                 // of the instruction's first word, for messages
    std::span<const std::uint32_t> operands; // the words after the first

    bool is(Op op) const { return opcode == static_cast<std::uint16_t>(op); }
};

struct EntryPoint {
    ExecutionModel model;
    Id function;
    std::string name;
    std::vector<Id> interface;
};

struct Source {
    SourceLanguage language;
    std::uint32_t version;
};

struct Memory {
    AddressingModel addressing;
    MemoryModel memory;
};

// A variable declared outside every function.
struct GlobalVariable {
    Id id;
    StorageClass storage;
    Id pointee; // the type the variable's pointer type points to
};

// Decodes a literal string starting at operands[first]: UTF-8 bytes, four to
// a word with the first byte lowest, ended by a zero byte. Gives the text and
// the number of words it takes, or nothing when no zero byte comes.
struct LiteralString {
    std::string text;
    std::size_t words;
};
std::optional<LiteralString> readString(std::span<const std::uint32_t> operands, std::size_t first);

// A view of a module's words; the words must outlive it.
class Module {
public:
    // Splits the words into the header and the instruction stream. Fails on a
    // stream shorter than the header, an instruction of word count 0, one that
    // runs past the end, or an unterminated string in an instruction whose
    // strings the accessors below read.
    static std::expected<Module, std::string> parse(std::span<const std::uint32_t> words);

    const Header& header() const { return header_; }
    const std::vector<Instruction>& instructions() const { return instructions_; }
    std::vector<Instruction> withOpcode(Op op) const;

    std::vector<Capability> capabilities() const;
    std::vector<std::string> extInstImports() const;
    // The id an OpExtInstImport of this name gives its set.
    std::optional<Id> extInstImport(std::string_view name) const;
    std::optional<Memory> memoryModel() const;
    std::optional<Source> source() const;
    std::vector<std::string> sourceExtensions() const;
    std::vector<EntryPoint> entryPoints() const;
    // The modes of OpExecutionMode and OpExecutionModeId on one entry point.
    std::vector<ExecutionMode> executionModes(Id entry) const;

    // Debug names: OpName of an id, OpMemberName of a struct member.
    std::optional<std::string> name(Id id) const;
    std::optional<std::string> memberName(Id structType, std::uint32_t member) const;

    // The literal operands of the first OpDecorate / OpMemberDecorate with
    // this decoration, or nothing when there is none.
    std::optional<std::vector<std::uint32_t>> decoration(Id target, Decoration decoration) const;
    std::optional<std::vector<std::uint32_t>> memberDecoration(Id structType, std::uint32_t member,
                                                               Decoration decoration) const;
    std::vector<Id> idsDecoratedWith(Decoration decoration) const;

    std::vector<GlobalVariable> globalVariables() const;
    std::vector<Id> functions() const;

    // The OpType... instruction that declares a type id.
    std::optional<Instruction> typeDeclaration(Id type) const;
    // "uint32", "int32", "float32", ... for scalars, "struct" for a struct, "?"
    // for any other or unknown type: enough to compare a block's members.
    std::string typeName(Id type) const;
    std::vector<Id> structMembers(Id structType) const;

private:
    Header header_{};
    std::vector<Instruction> instructions_;
};

} // namespace ostrel::spirv
