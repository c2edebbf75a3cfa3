/*
 * Splits a span of SPIR-V words into a header and a list of instructions whose operand spans point
 * into the caller's words, then answers each query by scanning that list. parse checks every
 * instruction's word count, its minimum operand count and, where needed, its string termination up
 * front. That lets the accessors index operands and dereference readString results without
 * checking again. Most accessors filter through withOpcode and return either the first match or
 * every match in stream order.
 */
#include "tests/shaders/spirv_module.hpp"

#include <algorithm>
#include <iterator>

namespace ostrel::spirv {
namespace {

// Matches the five Header fields, so the first instruction starts at word 5.
constexpr std::size_t headerWords = 5;

// Where an instruction's literal string starts, for the instructions whose
// strings the accessors read.
std::optional<std::size_t> stringOperand(std::uint16_t opcode) {
    // The index counts the operands before the string, e.g. OpName is target id then name, so 1;
    // OpEntryPoint is execution model, function id, then name, so 2.
    switch (static_cast<Op>(opcode)) {
    case Op::SourceExtension: return 0;
    case Op::Name: return 1;
    case Op::ExtInstImport: return 1;
    case Op::MemberName: return 2;
    case Op::EntryPoint: return 2;
    default: return std::nullopt;
    }
}

// The fewest operand words each instruction the accessors read can have, so
// that they index operands without checking again.
std::size_t minimumOperands(std::uint16_t opcode) {
    // Each minimum covers the highest operand an accessor reads, e.g. OpTypeInt needs 3 because
    // typeName reads width at operands[1] and signedness at operands[2]. For string instructions
    // it counts at least one string word, so OpName needs the id plus one.
    switch (static_cast<Op>(opcode)) {
    case Op::Capability:
    case Op::TypeStruct:
    case Op::SourceExtension: return 1;
    case Op::Source:
    case Op::Name:
    case Op::ExtInstImport:
    case Op::MemoryModel:
    case Op::ExecutionMode:
    case Op::ExecutionModeId:
    case Op::Decorate:
    case Op::TypeFloat: return 2;
    case Op::MemberName:
    case Op::EntryPoint:
    case Op::TypeInt:
    case Op::TypePointer:
    case Op::Variable:
    case Op::MemberDecorate:
    case Op::FNegate:
    case Op::FAdd:
    case Op::FSub:
    case Op::FMul:
    case Op::FDiv:
    case Op::FRem:
    case Op::FMod:
    case Op::VectorTimesScalar:
    case Op::MatrixTimesScalar:
    case Op::VectorTimesMatrix:
    case Op::MatrixTimesVector:
    case Op::MatrixTimesMatrix:
    case Op::OuterProduct:
    case Op::Dot: return 3;
    case Op::Function:
    case Op::ExtInst: return 4;
    // Any other opcode passes parse with any operand count, even none.
    default: return 0;
    }
}

// Copies the words so the result does not refer into the module's words.
std::vector<std::uint32_t> literals(std::span<const std::uint32_t> words) { return {words.begin(), words.end()}; }

// The word index counts from the start of the whole stream, header included.
std::string at(std::size_t word, std::uint16_t opcode) {
    return "instruction at word " + std::to_string(word) + " (opcode " + std::to_string(opcode) + ")";
}

} // namespace

// The word count includes the word holding the zero byte, e.g. "main" fills one word and its
// terminator starts the next, so words is 2. A first index at or past the end yields nothing.
std::optional<LiteralString> readString(std::span<const std::uint32_t> operands, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < operands.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const auto byte = static_cast<char>((operands[i] >> shift) & 0xffu);
            if (byte == '\0') return LiteralString{std::move(text), i - first + 1};
            text.push_back(byte);
        }
    }
    return std::nullopt;
}

std::expected<Module, std::string> Module::parse(std::span<const std::uint32_t> words) {
    if (words.size() < headerWords)
        return std::unexpected(std::to_string(words.size()) + " words is shorter than the header");

    Module module;
    module.header_ = {words[0], words[1], words[2], words[3], words[4]};
    for (std::size_t next = headerWords; next < words.size();) {
        // The high half is the word count including this first word, the low half the opcode, e.g.
        // 0x00040047 gives count 4, opcode 71 (OpDecorate), and 3 operands.
        const std::size_t count = words[next] >> 16;
        const auto opcode = static_cast<std::uint16_t>(words[next] & 0xffffu);
        // A count of 0 would leave next unchanged and loop forever.
        if (count == 0) return std::unexpected(at(next, opcode) + " has word count 0");
        // Comparing with the words left, rather than next + count, cannot overflow, and next <
        // size keeps the subtraction non-negative.
        if (count > words.size() - next)
            return std::unexpected(at(next, opcode) + " needs " + std::to_string(count) + " words, " +
                                   std::to_string(words.size() - next) + " are left");
        const Instruction instruction{opcode, next, words.subspan(next + 1, count - 1)};
        if (instruction.operands.size() < minimumOperands(opcode))
            return std::unexpected(at(next, opcode) + " has too few operands");
        // Only the instructions listed in stringOperand are checked, and the accessors that
        // dereference readString read only those.
        if (const auto first = stringOperand(opcode); first && !readString(instruction.operands, *first))
            return std::unexpected(at(next, opcode) + " has an unterminated string");
        module.instructions_.push_back(instruction);
        next += count;
    }
    return module;
}

// The copies share the module's operand spans and keep stream order.
std::vector<Instruction> Module::withOpcode(Op op) const {
    std::vector<Instruction> found;
    std::ranges::copy_if(instructions_, std::back_inserter(found), [op](const Instruction& i) { return i.is(op); });
    return found;
}

// Values outside the Capability enumerators are cast as they stand.
std::vector<Capability> Module::capabilities() const {
    std::vector<Capability> found;
    for (const auto& i : withOpcode(Op::Capability))
        found.push_back(static_cast<Capability>(i.operands[0]));
    return found;
}

std::vector<std::string> Module::extInstImports() const {
    std::vector<std::string> found;
    for (const auto& i : withOpcode(Op::ExtInstImport))
        found.push_back(readString(i.operands, 1)->text);
    return found;
}

// The first OpExtInstImport with this name wins; operands[0] is its result id.
std::optional<Id> Module::extInstImport(std::string_view name) const {
    for (const auto& i : withOpcode(Op::ExtInstImport))
        if (readString(i.operands, 1)->text == name) return i.operands[0];
    return std::nullopt;
}

std::optional<Memory> Module::memoryModel() const {
    // Only the first OpMemoryModel is read, since the loop returns on its first pass.
    for (const auto& i : withOpcode(Op::MemoryModel))
        return Memory{static_cast<AddressingModel>(i.operands[0]), static_cast<MemoryModel>(i.operands[1])};
    return std::nullopt;
}

std::optional<Source> Module::source() const {
    for (const auto& i : withOpcode(Op::Source))
        return Source{static_cast<SourceLanguage>(i.operands[0]), i.operands[1]};
    return std::nullopt;
}

std::vector<std::string> Module::sourceExtensions() const {
    std::vector<std::string> found;
    for (const auto& i : withOpcode(Op::SourceExtension))
        found.push_back(readString(i.operands, 0)->text);
    return found;
}

std::vector<EntryPoint> Module::entryPoints() const {
    std::vector<EntryPoint> found;
    for (const auto& i : withOpcode(Op::EntryPoint)) {
        // name->words locates the interface ids, e.g. "main" takes 2 words, so the interface
        // starts at operand 4.
        auto name = readString(i.operands, 2);
        const auto interface = i.operands.subspan(2 + name->words);
        found.push_back({static_cast<ExecutionModel>(i.operands[0]),
                         i.operands[1],
                         std::move(name->text),
                         {interface.begin(), interface.end()}});
    }
    return found;
}

std::vector<ExecutionMode> Module::executionModes(Id entry) const {
    std::vector<ExecutionMode> found;
    // Scans all instructions directly because two opcodes match. Any operands after the mode are
    // ignored.
    for (const auto& i : instructions_)
        if ((i.is(Op::ExecutionMode) || i.is(Op::ExecutionModeId)) && i.operands[0] == entry)
            found.push_back(static_cast<ExecutionMode>(i.operands[1]));
    return found;
}

std::optional<std::string> Module::name(Id id) const {
    for (const auto& i : withOpcode(Op::Name))
        if (i.operands[0] == id) return readString(i.operands, 1)->text;
    return std::nullopt;
}

std::optional<std::string> Module::memberName(Id structType, std::uint32_t member) const {
    for (const auto& i : withOpcode(Op::MemberName))
        if (i.operands[0] == structType && i.operands[1] == member) return readString(i.operands, 2)->text;
    return std::nullopt;
}

// A decoration with no literals, such as Block, gives an empty vector, which differs from nothing.
std::optional<std::vector<std::uint32_t>> Module::decoration(Id target, Decoration decoration) const {
    for (const auto& i : withOpcode(Op::Decorate))
        if (i.operands[0] == target && i.operands[1] == static_cast<std::uint32_t>(decoration))
            return literals(i.operands.subspan(2));
    return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> Module::memberDecoration(Id structType, std::uint32_t member,
                                                                   Decoration decoration) const {
    for (const auto& i : withOpcode(Op::MemberDecorate))
        if (i.operands[0] == structType && i.operands[1] == member &&
            i.operands[2] == static_cast<std::uint32_t>(decoration))
            return literals(i.operands.subspan(3));
    return std::nullopt;
}

// Targets come in stream order, and an id decorated twice appears twice.
std::vector<Id> Module::idsDecoratedWith(Decoration decoration) const {
    std::vector<Id> found;
    for (const auto& i : withOpcode(Op::Decorate))
        if (i.operands[1] == static_cast<std::uint32_t>(decoration)) found.push_back(i.operands[0]);
    return found;
}

std::vector<GlobalVariable> Module::globalVariables() const {
    std::vector<GlobalVariable> found;
    bool inFunction = false;
    for (const auto& i : instructions_) {
        // The flag is set before the Variable test, so every OpVariable between OpFunction and
        // OpFunctionEnd is skipped.
        if (i.is(Op::Function)) inFunction = true;
        if (i.is(Op::FunctionEnd)) inFunction = false;
        if (!i.is(Op::Variable) || inFunction) continue;
        const Id pointerType = i.operands[0];
        const auto pointer = typeDeclaration(pointerType);
        // Pointee is 0 when the result type is undeclared or not an OpTypePointer. An
        // OpTypePointer's operands are result id, storage class, then pointee type.
        const Id pointee = pointer && pointer->is(Op::TypePointer) ? pointer->operands[2] : 0;
        // An OpVariable's operands are result type, result id, then storage class.
        found.push_back({i.operands[1], static_cast<StorageClass>(i.operands[2]), pointee});
    }
    return found;
}

std::vector<Id> Module::functions() const {
    std::vector<Id> found;
    // operands[1] of OpFunction is its result id, after the result type.
    for (const auto& i : withOpcode(Op::Function))
        found.push_back(i.operands[1]);
    return found;
}

std::optional<Instruction> Module::typeDeclaration(Id type) const {
    // OpTypeVoid (19) to OpTypePipe (38) all carry their result id first.
    for (const auto& i : instructions_)
        if (i.opcode >= 19 && i.opcode <= 38 && !i.operands.empty() && i.operands[0] == type) return i;
    return std::nullopt;
}

std::string Module::typeName(Id type) const {
    const auto declaration = typeDeclaration(type);
    if (!declaration) return "?";
    if (declaration->is(Op::TypeInt))
        return (declaration->operands[2] == 0 ? "uint" : "int") + std::to_string(declaration->operands[1]);
    if (declaration->is(Op::TypeFloat)) return "float" + std::to_string(declaration->operands[1]);
    if (declaration->is(Op::TypeStruct)) return "struct";
    return "?";
}

std::vector<Id> Module::structMembers(Id structType) const {
    const auto declaration = typeDeclaration(structType);
    if (!declaration || !declaration->is(Op::TypeStruct)) return {};
    // OpTypeStruct's minimum of 1 keeps begin() + 1 valid; a struct with no members gives an empty
    // list, as does a non-struct or unknown id.
    return {declaration->operands.begin() + 1, declaration->operands.end()};
}

} // namespace ostrel::spirv
