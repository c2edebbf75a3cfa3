// What the embedded modules promise the host and each other: the module form
// Vulkan is handed, the uniform block the frame loop writes, the stage
// locations the pipeline and the two stages agree on, and the debug names
// that let a capture or a disassembly be read against the scene sources.

#include "shaders/spirv.hpp"
#include "tests/shaders/spirv_module.hpp"
#include "tests/shaders/test_programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <type_traits>
#include <utility>

namespace ostrel::spirv {
// Failure messages show enumerants by value.
template <typename E>
    requires std::is_enum_v<E>
std::ostream& operator<<(std::ostream& out, E value) {
    return out << std::to_underlying(value);
}
} // namespace ostrel::spirv

namespace ostrel {
namespace {

using spirv::Decoration;
using spirv::ExecutionMode;
using spirv::ExecutionModel;
using spirv::Id;
using spirv::Instruction;
using spirv::Module;
using spirv::Op;
using spirv::StorageClass;

struct Located {
    const char* name;
    StorageClass storage;
    std::uint32_t location;
};

struct Stage {
    const char* name;
    std::span<const std::uint32_t> (*words)();
    ExecutionModel model;
    std::vector<ExecutionMode> modes;
    std::vector<Located> located; // every variable with a Location decoration
};

const Stage stages[] = {
    {"Vertex",
     vertexShaderSpirv,
     ExecutionModel::Vertex,
     {},
     {{"a_pos", StorageClass::Input, 0}, {"a_color", StorageClass::Input, 1}, {"v_color", StorageClass::Output, 0}}},
    {"Fragment",
     fragmentShaderSpirv,
     ExecutionModel::Fragment,
     {ExecutionMode::OriginUpperLeft},
     {{"v_color", StorageClass::Input, 0}, {"f_color", StorageClass::Output, 0}}},
};

// Test parameters print as their names, which also keeps the discovered test
// names readable.
template <typename Case>
    requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

Module parsed(std::span<const std::uint32_t> words) {
    auto module = Module::parse(words);
    if (!module) ADD_FAILURE() << "unreadable module: " << module.error();
    return module ? *module : Module{};
}

std::string describe(const Module& module, Id id) {
    return "'" + module.name(id).value_or("") + "' (%" + std::to_string(id) + ")";
}

std::optional<spirv::GlobalVariable> globalNamed(const Module& module, std::string_view name) {
    for (const auto& variable : module.globalVariables())
        if (module.name(variable.id) == name) return variable;
    return std::nullopt;
}

// The absence checks are kept as functions so that the injection test below
// can show each of them seeing what it looks for.
testing::AssertionResult hasNoLineInstructions(const Module& module) {
    for (const auto& instruction : module.withOpcode(Op::Line))
        return testing::AssertionFailure() << "OpLine at word " << instruction.word_offset;
    return testing::AssertionSuccess();
}

testing::AssertionResult hasNoPushConstants(const Module& module) {
    for (const auto& variable : module.globalVariables())
        if (variable.storage == StorageClass::PushConstant)
            return testing::AssertionFailure() << "push constant " << describe(module, variable.id);
    return testing::AssertionSuccess();
}

testing::AssertionResult hasNoSpecialisationConstants(const Module& module) {
    for (const auto op :
         {Op::SpecConstantTrue, Op::SpecConstantFalse, Op::SpecConstant, Op::SpecConstantComposite, Op::SpecConstantOp})
        for (const auto& instruction : module.withOpcode(op))
            return testing::AssertionFailure() << "specialisation constant (opcode " << instruction.opcode
                                               << ") at word " << instruction.word_offset;
    for (const Id id : module.idsDecoratedWith(Decoration::SpecId))
        return testing::AssertionFailure() << "SpecId on " << describe(module, id);
    return testing::AssertionSuccess();
}

// Vulkan leaves both signed remainders undefined when an operand is negative,
// so a driver may light the wrong digit; the digit overlay works on unsigned
// magnitudes instead.
testing::AssertionResult hasNoSignedRemainders(const Module& module) {
    for (const auto op : {Op::SMod, Op::SRem})
        for (const auto& instruction : module.withOpcode(op))
            return testing::AssertionFailure()
                   << "signed remainder (opcode " << instruction.opcode << ") at word " << instruction.word_offset;
    return testing::AssertionSuccess();
}

// Vulkan leaves a float converted to an integer undefined outside the
// integer's range, and a digit row's number passes 2^31; so every conversion
// takes its operand straight from a clamp to constant bounds the integer holds.
testing::AssertionResult convertsOnlyClampedFloats(const Module& module) {
    const auto glsl = module.extInstImport("GLSL.std.450");
    std::map<Id, Instruction> results; // constants and extended instructions by result id
    for (const auto& instruction : module.instructions())
        if ((instruction.is(Op::Constant) || instruction.is(Op::ExtInst)) && instruction.operands.size() >= 3)
            results.emplace(instruction.operands[1], instruction);
    const auto constant = [&](Id id) -> std::optional<float> {
        const auto found = results.find(id);
        if (found == results.end() || !found->second.is(Op::Constant) || found->second.operands.size() != 3 ||
            module.typeName(found->second.operands[0]) != "float32")
            return std::nullopt;
        return std::bit_cast<float>(found->second.operands[2]);
    };
    for (const auto op : {Op::ConvertFToS, Op::ConvertFToU})
        for (const auto& conversion : module.withOpcode(op)) {
            const double lowest = op == Op::ConvertFToS ? -2147483648.0 : 0.0;
            const double past = op == Op::ConvertFToS ? 2147483648.0 : 4294967296.0;
            const auto clamp = results.find(conversion.operands.size() >= 3 ? conversion.operands[2] : 0);
            const bool clamped = clamp != results.end() && clamp->second.is(Op::ExtInst) &&
                                 clamp->second.operands.size() == 7 && clamp->second.operands[2] == glsl &&
                                 clamp->second.operands[3] == std::to_underlying(spirv::Glsl450::FClamp);
            const auto low = clamped ? constant(clamp->second.operands[5]) : std::nullopt;
            const auto high = clamped ? constant(clamp->second.operands[6]) : std::nullopt;
            if (!low || !high || *low < lowest || *high >= past || *low > *high)
                return testing::AssertionFailure()
                       << "conversion (opcode " << conversion.opcode << ") at word " << conversion.word_offset
                       << " of a float not clamped into the integer's range";
        }
    return testing::AssertionSuccess();
}

// A driver may fuse, fold or reorder float arithmetic unless the result
// carries NoContraction, and the scenes' ray marches turn one changed last
// bit into a different picture; the build decorates every such result.
constexpr Op floatArithmetic[] = {Op::FAdd,
                                  Op::FSub,
                                  Op::FMul,
                                  Op::FDiv,
                                  Op::FRem,
                                  Op::FMod,
                                  Op::FNegate,
                                  Op::VectorTimesScalar,
                                  Op::MatrixTimesScalar,
                                  Op::VectorTimesMatrix,
                                  Op::MatrixTimesVector,
                                  Op::MatrixTimesMatrix,
                                  Op::OuterProduct,
                                  Op::Dot};

testing::AssertionResult computesEveryFloatOperationAsWritten(const Module& module) {
    const auto decorated = module.idsDecoratedWith(Decoration::NoContraction);
    const std::set<Id> exact(decorated.begin(), decorated.end());
    for (const auto op : floatArithmetic)
        for (const auto& instruction : module.withOpcode(op))
            if (!exact.contains(instruction.operands[1]))
                return testing::AssertionFailure()
                       << "result %" << instruction.operands[1] << " of opcode " << instruction.opcode << " at word "
                       << instruction.word_offset << " lacks NoContraction";
    return testing::AssertionSuccess();
}

// mix, mod, fract and smoothstep are defined by their formulas, which Vulkan
// does not hold a driver's own versions to (mix may come out as
// x (1 - a) + y a); the build writes them out as plain arithmetic.
testing::AssertionResult hasNoBuiltInsDefinedByFormula(const Module& module) {
    for (const auto& instruction : module.withOpcode(Op::FMod))
        return testing::AssertionFailure() << "OpFMod at word " << instruction.word_offset;
    const auto glsl = module.extInstImport("GLSL.std.450");
    for (const auto& instruction : module.withOpcode(Op::ExtInst)) {
        const auto which = static_cast<spirv::Glsl450>(instruction.operands[3]);
        if (instruction.operands[2] == glsl &&
            (which == spirv::Glsl450::FMix || which == spirv::Glsl450::SmoothStep || which == spirv::Glsl450::Fract))
            return testing::AssertionFailure()
                   << "GLSL.std.450 instruction " << instruction.operands[3] << " at word " << instruction.word_offset;
    }
    return testing::AssertionSuccess();
}

class ShaderModule : public testing::TestWithParam<Stage> {
protected:
    const Module module = parsed(GetParam().words());
};

TEST_P(ShaderModule, IsSpirv15) {
    EXPECT_EQ(module.header().magic, 0x07230203u) << std::hex << "magic 0x" << module.header().magic;
    EXPECT_EQ(module.header().version, 0x00010500u) << std::hex << "version word 0x" << module.header().version;
}

TEST_P(ShaderModule, DeclaresOnlyTheShaderCapability) {
    EXPECT_EQ(module.capabilities(), std::vector{spirv::Capability::Shader});
}

TEST_P(ShaderModule, ImportsOnlyGlslStd450) {
    EXPECT_EQ(module.extInstImports(), std::vector<std::string>{"GLSL.std.450"});
}

TEST_P(ShaderModule, UsesLogicalAddressingAndTheGlsl450MemoryModel) {
    const auto memory = module.memoryModel();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->addressing, spirv::AddressingModel::Logical);
    EXPECT_EQ(memory->memory, spirv::MemoryModel::GLSL450);
}

TEST_P(ShaderModule, ComesFromGlsl450WithTheIncludeExtensions) {
    const auto source = module.source();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->language, spirv::SourceLanguage::GLSL);
    EXPECT_EQ(source->version, 450u);
    auto extensions = module.sourceExtensions();
    std::ranges::sort(extensions);
    EXPECT_EQ(extensions,
              (std::vector<std::string>{"GL_GOOGLE_cpp_style_line_directive", "GL_GOOGLE_include_directive"}));
}

TEST_P(ShaderModule, HasOneEntryPointMainOfItsStage) {
    const auto entries = module.entryPoints();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "main");
    EXPECT_EQ(entries[0].model, GetParam().model);
    EXPECT_EQ(module.executionModes(entries[0].function), GetParam().modes);
}

TEST_P(ShaderModule, ReadsTheUniformBlockTheHostWrites) {
    std::vector<spirv::GlobalVariable> uniforms;
    std::ranges::copy_if(module.globalVariables(), std::back_inserter(uniforms),
                         [](const auto& variable) { return variable.storage == StorageClass::Uniform; });
    ASSERT_EQ(uniforms.size(), 1u);
    const auto& ubo = uniforms[0];
    EXPECT_EQ(module.name(ubo.id), "ubo");
    EXPECT_EQ(module.decoration(ubo.id, Decoration::DescriptorSet), std::vector<std::uint32_t>{0});
    EXPECT_EQ(module.decoration(ubo.id, Decoration::Binding), std::vector<std::uint32_t>{0});

    const Id block = ubo.pointee;
    EXPECT_EQ(module.typeName(block), "struct");
    EXPECT_EQ(module.name(block), "UniformBufferObject");
    EXPECT_TRUE(module.decoration(block, Decoration::Block));

    struct Member {
        const char* name;
        std::uint32_t offset;
        const char* type;
    };
    const Member expected[] = {{"width", 0, "uint32"}, {"height", 4, "uint32"}, {"time", 8, "float32"}};
    const auto members = module.structMembers(block);
    ASSERT_EQ(members.size(), std::size(expected));
    for (std::uint32_t index = 0; index < members.size(); ++index) {
        SCOPED_TRACE(expected[index].name);
        EXPECT_EQ(module.memberName(block, index), expected[index].name);
        EXPECT_EQ(module.memberDecoration(block, index, Decoration::Offset),
                  std::vector<std::uint32_t>{expected[index].offset});
        EXPECT_EQ(module.typeName(members[index]), expected[index].type);
    }
}

TEST_P(ShaderModule, PlacesItsStageVariablesAtTheirLocations) {
    for (const auto& expected : GetParam().located) {
        SCOPED_TRACE(expected.name);
        const auto variable = globalNamed(module, expected.name);
        ASSERT_TRUE(variable);
        EXPECT_EQ(variable->storage, expected.storage);
        EXPECT_EQ(module.decoration(variable->id, Decoration::Location), std::vector<std::uint32_t>{expected.location});
    }
    // Nothing else takes a location the other side does not know about.
    for (const Id id : module.idsDecoratedWith(Decoration::Location))
        EXPECT_TRUE(std::ranges::any_of(GetParam().located,
                                        [&](const Located& located) { return module.name(id) == located.name; }))
            << "unexpected located variable " << describe(module, id);
}

TEST_P(ShaderModule, HasNoPushConstants) { EXPECT_TRUE(hasNoPushConstants(module)); }

TEST_P(ShaderModule, HasNoSpecialisationConstants) { EXPECT_TRUE(hasNoSpecialisationConstants(module)); }

TEST_P(ShaderModule, HasNoSignedRemainders) { EXPECT_TRUE(hasNoSignedRemainders(module)); }

TEST_P(ShaderModule, ConvertsOnlyClampedFloatsToIntegers) { EXPECT_TRUE(convertsOnlyClampedFloats(module)); }

TEST_P(ShaderModule, CarriesNoLineInformation) { EXPECT_TRUE(hasNoLineInstructions(module)); }

// No images, samplers or storage buffers: the descriptor set layout holds
// the uniform buffer alone.
TEST_P(ShaderModule, DeclaresOnlyStageVariablesTheBlockAndPrivates) {
    const StorageClass allowed[] = {StorageClass::Input, StorageClass::Output, StorageClass::Uniform,
                                    StorageClass::Private};
    for (const auto& variable : module.globalVariables())
        EXPECT_TRUE(std::ranges::find(allowed, variable.storage) != std::end(allowed))
            << describe(module, variable.id) << " has storage class " << variable.storage;
}

TEST_P(ShaderModule, NamesEveryFunction) {
    const auto functions = module.functions();
    EXPECT_FALSE(functions.empty());
    for (const Id function : functions)
        EXPECT_FALSE(module.name(function).value_or("").empty()) << "function %" << function << " has no name";
}

INSTANTIATE_TEST_SUITE_P(Stages, ShaderModule, testing::ValuesIn(stages),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule holds for every module ostrel_compile_glsl builds, the GPU tests'
// own programs included, so they compute what the production computes.
struct Built {
    const char* name;
    std::span<const std::uint32_t> (*words)();
};

const Built built[] = {
    {"Vertex", vertexShaderSpirv},
    {"Fragment", fragmentShaderSpirv},
    {"ConstantColour", test_programs::constantColour},
    {"OpeningFloor", test_programs::openingFloor},
    {"OpeningDigits", test_programs::openingDigits},
    {"ClosingTunnel", test_programs::closingTunnel},
    {"ClosingDigits", test_programs::closingDigits},
    {"RotationProbe", test_programs::rotationProbe},
    {"ModuloProbe", test_programs::moduloProbe},
    {"DigitProbe", test_programs::digitProbe},
    {"RippleProbe", test_programs::rippleProbe},
    {"FormulaProbe", test_programs::formulaProbe},
    {"NanWins", test_programs::nanWins},
    {"NanLoses", test_programs::nanLoses},
    {"UndefinedProbe", test_programs::undefinedProbe},
};

class BuiltModule : public testing::TestWithParam<Built> {
protected:
    const Module module = parsed(GetParam().words());
};

TEST_P(BuiltModule, ComputesEveryFloatOperationAsWritten) {
    EXPECT_TRUE(computesEveryFloatOperationAsWritten(module));
    EXPECT_TRUE(hasNoBuiltInsDefinedByFormula(module));
}

INSTANTIATE_TEST_SUITE_P(Modules, BuiltModule, testing::ValuesIn(built),
                         [](const auto& info) { return std::string(info.param.name); });

// Each absence check finds the thing it rules out once that thing is put
// into a copy of a real module, so a passing check is not a blind one.
struct Injection {
    const char* name;
    testing::AssertionResult (*check)(const Module&);
    // Edits the copy's words, given the original module for positions.
    void (*inject)(std::vector<std::uint32_t>& words, const Module& original);
};

std::size_t firstWordOf(const Module& module, Op op) {
    const auto found = module.withOpcode(op);
    if (found.empty()) ADD_FAILURE() << "no instruction of opcode " << std::to_underlying(op);
    return found.empty() ? 0 : found.front().word_offset;
}

// Puts `instruction` just before the module's first function.
void insertBeforeFirstFunction(std::vector<std::uint32_t>& words, const Module& original,
                               std::initializer_list<std::uint32_t> instruction) {
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(firstWordOf(original, Op::Function)), instruction);
}

// OpExtInst %type %result %GLSL.std.450 <which> with `arguments` operands,
// the first id for the type, the result and each operand.
void insertGlsl450(std::vector<std::uint32_t>& words, const Module& original, spirv::Glsl450 which,
                   std::uint32_t arguments) {
    const auto glsl = original.extInstImport("GLSL.std.450");
    if (!glsl) ADD_FAILURE() << "the module does not import GLSL.std.450";
    std::vector<std::uint32_t> instruction{((5u + arguments) << 16) | std::to_underlying(Op::ExtInst), 1u, 1u,
                                           glsl.value_or(0), std::to_underlying(which)};
    instruction.insert(instruction.end(), arguments, 1u);
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(firstWordOf(original, Op::Function)), instruction.begin(),
                 instruction.end());
}

const Injection injections[] = {
    {"LineBeforeTheFirstFunction", hasNoLineInstructions,
     [](auto& words, const Module& original) {
         // OpLine %file 1 1, with the first id as its file; only its presence matters.
         insertBeforeFirstFunction(words, original, {(4u << 16) | std::to_underlying(Op::Line), 1u, 1u, 1u});
     }},
    // OpSMod / OpSRem %type %result %a %b, with the first id for each operand.
    {"SignedModuloBeforeTheFirstFunction", hasNoSignedRemainders,
     [](auto& words, const Module& original) {
         insertBeforeFirstFunction(words, original, {(5u << 16) | std::to_underlying(Op::SMod), 1u, 1u, 1u, 1u});
     }},
    {"SignedRemainderBeforeTheFirstFunction", hasNoSignedRemainders,
     [](auto& words, const Module& original) {
         insertBeforeFirstFunction(words, original, {(5u << 16) | std::to_underlying(Op::SRem), 1u, 1u, 1u, 1u});
     }},
    // OpConvertFToS / OpConvertFToU %type %result %x, with the first id for
    // each: its operand is no clamp.
    {"SignedConversionBeforeTheFirstFunction", convertsOnlyClampedFloats,
     [](auto& words, const Module& original) {
         insertBeforeFirstFunction(words, original, {(4u << 16) | std::to_underlying(Op::ConvertFToS), 1u, 1u, 1u});
     }},
    {"UnsignedConversionBeforeTheFirstFunction", convertsOnlyClampedFloats,
     [](auto& words, const Module& original) {
         insertBeforeFirstFunction(words, original, {(4u << 16) | std::to_underlying(Op::ConvertFToU), 1u, 1u, 1u});
     }},
    {"NoContractionDropped", computesEveryFloatOperationAsWritten,
     [](auto& words, const Module& original) {
         for (const auto& decoration : original.withOpcode(Op::Decorate))
             if (decoration.operands[1] == std::to_underlying(Decoration::NoContraction)) {
                 const auto at = words.begin() + static_cast<std::ptrdiff_t>(decoration.word_offset);
                 words.erase(at, at + 3);
                 return;
             }
         ADD_FAILURE() << "no NoContraction to drop";
     }},
    // OpFMod %type %result %x %y, with the first id for each operand.
    {"FloatModuloBeforeTheFirstFunction", hasNoBuiltInsDefinedByFormula,
     [](auto& words, const Module& original) {
         insertBeforeFirstFunction(words, original, {(5u << 16) | std::to_underlying(Op::FMod), 1u, 1u, 1u, 1u});
     }},
    {"MixBeforeTheFirstFunction", hasNoBuiltInsDefinedByFormula,
     [](auto& words, const Module& original) { insertGlsl450(words, original, spirv::Glsl450::FMix, 3); }},
    {"SmoothStepBeforeTheFirstFunction", hasNoBuiltInsDefinedByFormula,
     [](auto& words, const Module& original) { insertGlsl450(words, original, spirv::Glsl450::SmoothStep, 3); }},
    {"FractBeforeTheFirstFunction", hasNoBuiltInsDefinedByFormula,
     [](auto& words, const Module& original) { insertGlsl450(words, original, spirv::Glsl450::Fract, 1); }},
    {"UniformBlockTurnedPushConstant", hasNoPushConstants,
     [](auto& words, const Module& original) {
         for (const auto& variable : original.withOpcode(Op::Variable))
             if (variable.operands[2] == std::to_underlying(StorageClass::Uniform))
                 words[variable.word_offset + 3] = std::to_underlying(StorageClass::PushConstant);
     }},
    {"ConstantTurnedSpecialisationConstant", hasNoSpecialisationConstants,
     [](auto& words, const Module& original) {
         // Same operands: result type, result id, value.
         const std::size_t at = firstWordOf(original, Op::Constant);
         words[at] = (words[at] & 0xffff0000u) | std::to_underlying(Op::SpecConstant);
     }},
};

class AbsenceCheck : public testing::TestWithParam<Injection> {};

TEST_P(AbsenceCheck, FindsWhatIsInjected) {
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.name);
        const Module original = parsed(stage.words());
        EXPECT_TRUE(GetParam().check(original));
        std::vector<std::uint32_t> words(stage.words().begin(), stage.words().end());
        GetParam().inject(words, original);
        EXPECT_FALSE(GetParam().check(parsed(words)));
    }
}

INSTANTIATE_TEST_SUITE_P(Injections, AbsenceCheck, testing::ValuesIn(injections),
                         [](const auto& info) { return std::string(info.param.name); });

// Every function and global that the scene sources are written around keeps
// its debug name in the fragment module. glslang names a function after its
// signature ("sg_dfh(vf3;"), so a function matches on the part before "(";
// the entry point alone is named plainly "main".
enum class Kind { Function, Global };

struct DebugName {
    const char* name;
    Kind kind;
};

constexpr auto F = Kind::Function;
constexpr auto G = Kind::Global;

// clang-format off
const DebugName fragment_debug_names[] = {
    // the timeline and what every scene shares
    {"main", F}, {"rot", F}, {"ST", G}, {"PT", G},
    // fd
    {"fd_globals", F}, {"fd_df", F}, {"fd_nf", F}, {"fd_main", F},
    {"fd_T", G}, {"fd_BALLY", G}, {"fd_BALLPOS", G}, {"fd_GROT", G}, {"fd_LDIR", G},
    // dg
    {"dg_g", F}, {"dg_rbox", F}, {"dg_ssd", F}, {"dg_main", F},
    {"dg_T", G}, {"dg_R45", G}, {"dg_Z", G},
    // rt
    {"rt_dfbox", F}, {"rt_df", F}, {"rt_trace", F}, {"rt_nf", F}, {"rt_mat", F}, {"rt_main", F},
    {"rt_T", G}, {"rt_BPOS", G}, {"rt_ROT", G},
    // br
    {"br_globals", F}, {"br_df", F}, {"br_trace", F}, {"br_nf", F}, {"br_main", F},
    {"br_T", G}, {"br_FT", G}, {"br_GROT", G}, {"br_TILT", G}, {"br_H", G},
    // sr
    {"sr_g", F}, {"sr_df", F}, {"sr_trace", F}, {"sr_strace", F}, {"sr_nf", F}, {"sr_mat", F}, {"sr_main", F},
    {"sr_T", G}, {"sr_PT", G}, {"sr_LDIR", G}, {"sr_ROT", G}, {"sr_WHO", G}, {"sr_LCOLOR", G}, {"sr_WH", G},
    {"sr_BGCOL", G},
    // ch
    {"ch_gl", F}, {"ch_df", F}, {"ch_dfball", F}, {"ch_nf", F}, {"ch_trace", F}, {"ch_mat", F}, {"ch_bgf", F},
    {"ch_main", F},
    {"ch_T", G}, {"ch_PT", G}, {"ch_O2", G}, {"ch_LDIR", G}, {"ch_GROT", G}, {"ch_GR2", G}, {"ch_LIGHT", G},
    {"ch_IND", G},
    // sg
    {"sg_g", F}, {"sg_box", F}, {"sg_df", F}, {"sg_dfh", F}, {"sg_nf", F}, {"sg_trace", F}, {"sg_strace", F},
    {"sg_mat", F}, {"sg_main", F},
    {"sg_T", G}, {"sg_PT", G}, {"sg_ROT", G}, {"sg_LDIR", G}, {"sg_LCOL", G},
    // bt
    {"bt_updateGlobals", F}, {"bt_df", F}, {"bt_nf", F}, {"bt_mat_em", F}, {"bt_main", F},
    {"bt_g_time", G}, {"bt_g_rot1", G}, {"bt_g_osc1", G},
};
// clang-format on

std::string_view beforeParenthesis(std::string_view name) { return name.substr(0, name.find('(')); }

class FragmentDebugName : public testing::TestWithParam<DebugName> {
protected:
    const Module module = parsed(fragmentShaderSpirv());
};

TEST_P(FragmentDebugName, IsKept) {
    const std::string_view wanted = GetParam().name;
    if (GetParam().kind == Kind::Function) {
        const auto functions = module.functions();
        EXPECT_TRUE(std::ranges::any_of(
            functions, [&](Id id) { return beforeParenthesis(module.name(id).value_or("")) == wanted; }))
            << "no function named " << wanted << "(...) in the fragment module";
    } else {
        const auto variable = globalNamed(module, wanted);
        ASSERT_TRUE(variable) << "no global variable named " << wanted << " in the fragment module";
        EXPECT_EQ(variable->storage, StorageClass::Private) << wanted << " is not a per-invocation private global";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, FragmentDebugName, testing::ValuesIn(fragment_debug_names),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader refuses damaged streams instead of reading past them.
struct Damaged {
    const char* name;
    std::vector<std::uint32_t> words;
};

constexpr std::uint32_t header[] = {spirv::magicNumber, 0x00010500, 0, 8, 0};

std::vector<std::uint32_t> withHeader(std::initializer_list<std::uint32_t> body) {
    std::vector<std::uint32_t> words(std::begin(header), std::end(header));
    words.insert(words.end(), body);
    return words;
}

const Damaged damaged[] = {
    {"ShorterThanTheHeader", {spirv::magicNumber, 0x00010500, 0, 8}},
    {"WordCountZero", withHeader({(0u << 16) | 17u, 1u})},
    {"InstructionPastTheEnd", withHeader({(3u << 16) | 17u, 1u})},
    // OpName %1 "abcd" without the word that ends the string.
    {"UnterminatedString", withHeader({(3u << 16) | 5u, 1u, 0x64636261u})},
    {"DecorationWithoutOperands", withHeader({(2u << 16) | 71u, 1u})},
};

class SpirvReader : public testing::TestWithParam<Damaged> {};

TEST_P(SpirvReader, RefusesADamagedStream) { EXPECT_FALSE(Module::parse(GetParam().words)); }

INSTANTIATE_TEST_SUITE_P(Damaged, SpirvReader, testing::ValuesIn(damaged),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
