// spirv_exact: the shader build's last step over glslc's SPIR-V, so that any
// driver computes every float operation of the scenes in the order written.
//
//     spirv_exact <glslc.spv> <module.spv>     rewrite the module
//     spirv_exact --words <module.spv> <out.num>  write its words for #include
//
// GLSL lets a driver fuse, fold and reorder float arithmetic unless it is
// marked precise, and a ray march turns one changed last bit into a different
// picture. So every float arithmetic result gets the NoContraction
// decoration, which the driver must honour; no scene line has to remember it.
//
// Four built-ins are defined by formula rather than by precision, and Vulkan
// binds none of them to an order of operations (a driver may compute mix as
// x (1 - a) + y a). They are replaced by their formula in plain, decorated
// arithmetic:
//
//     mix(x, y, a)            x + a (y - x)
//     mod(x, y)               x - y floor(x / y)
//     fract(x)                x - floor(x)
//     smoothstep(e0, e1, x)   t t (3 - 2 t),  t = clamp((x - e0) / (e1 - e0), 0, 1)
//
// The last one holds for either order of the edges, which GLSL's own
// smoothstep leaves undefined, though not for equal edges: x = e0 then gives
// 0 / 0, a NaN the clamp may settle either way. floor, clamp and every other
// built-in stay what GLSL makes them, within the precision Vulkan grants them.
//
// Only 32-bit floats are rewritten; a module with a built-in above on another
// width is refused rather than passed on unchanged.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Words = std::vector<std::uint32_t>;
using Id = std::uint32_t;

// Registered SPIR-V and GLSL.std.450 numbers (the build machine has no
// SPIR-V headers).
namespace op {
constexpr std::uint16_t Name = 5, ExtInstImport = 11, ExtInst = 12, TypeFloat = 22, TypeVector = 23, Constant = 43,
                        ConstantComposite = 44, Function = 54, Decorate = 71, FNegate = 127, FAdd = 129, FSub = 131,
                        FMul = 133, FDiv = 136, FRem = 140, FMod = 141, VectorTimesScalar = 142,
                        MatrixTimesScalar = 143, VectorTimesMatrix = 144, MatrixTimesVector = 145,
                        MatrixTimesMatrix = 146, OuterProduct = 147, Dot = 148;
} // namespace op
namespace glsl {
constexpr std::uint32_t Floor = 8, Fract = 10, FClamp = 43, FMix = 46, SmoothStep = 49;
} // namespace glsl
constexpr std::uint32_t noContraction = 42;
constexpr std::size_t headerWords = 5;

// Every instruction whose result is float arithmetic, each of the form
// Op %type %result operands...
constexpr std::uint16_t floatArithmetic[] = {
    op::FAdd,
    op::FSub,
    op::FMul,
    op::FDiv,
    op::FRem,
    op::FMod,
    op::FNegate,
    op::VectorTimesScalar,
    op::MatrixTimesScalar,
    op::VectorTimesMatrix,
    op::MatrixTimesVector,
    op::MatrixTimesMatrix,
    op::OuterProduct,
    op::Dot,
};

// The module layout up to the types: capabilities, imports, entry points,
// debug names and annotations. New decorations go after all of these.
bool beforeTypes(std::uint16_t opcode) {
    switch (opcode) {
    case 2:    // OpSourceContinued
    case 3:    // OpSource
    case 4:    // OpSourceExtension
    case 5:    // OpName
    case 6:    // OpMemberName
    case 7:    // OpString
    case 8:    // OpLine
    case 10:   // OpExtension
    case 11:   // OpExtInstImport
    case 14:   // OpMemoryModel
    case 15:   // OpEntryPoint
    case 16:   // OpExecutionMode
    case 17:   // OpCapability
    case 71:   // OpDecorate
    case 72:   // OpMemberDecorate
    case 73:   // OpDecorationGroup
    case 74:   // OpGroupDecorate
    case 75:   // OpGroupMemberDecorate
    case 317:  // OpNoLine
    case 330:  // OpModuleProcessed
    case 331:  // OpExecutionModeId
    case 332:  // OpDecorateId
    case 5632: // OpDecorateString
    case 5633: // OpMemberDecorateString
        return true;
    default: return false;
    }
}

Words instruction(std::uint16_t opcode, std::initializer_list<std::uint32_t> operands) {
    Words words{static_cast<std::uint32_t>((operands.size() + 1) << 16 | opcode)};
    words.insert(words.end(), operands);
    return words;
}

std::uint16_t opcodeOf(const Words& words) { return static_cast<std::uint16_t>(words[0] & 0xffffu); }

class Rewrite {
public:
    static std::expected<Words, std::string> run(std::span<const std::uint32_t> input) {
        Rewrite rewrite;
        if (auto split = rewrite.split(input); !split) return std::unexpected(split.error());
        if (auto lowered = rewrite.lowerFormulas(); !lowered) return std::unexpected(lowered.error());
        rewrite.decorate();
        return rewrite.join();
    }

private:
    Words header_;
    std::vector<Words> instructions_;
    Id glslImport_ = 0;
    std::map<Id, std::uint32_t> floatWidth_;             // OpTypeFloat id -> width
    std::map<Id, std::pair<Id, std::uint32_t>> vectors_; // OpTypeVector id -> component type, count
    std::map<std::pair<Id, std::uint32_t>, Id> scalars_; // (float type, bits) -> OpConstant
    std::map<std::pair<Id, Id>, Id> splats_;             // (vector type, scalar constant) -> composite
    std::vector<Words> newConstants_;

    Id fresh() { return header_[3]++; }

    std::expected<void, std::string> split(std::span<const std::uint32_t> input) {
        if (input.size() < headerWords || input[0] != 0x07230203u) return std::unexpected("not a SPIR-V module");
        header_.assign(input.begin(), input.begin() + headerWords);
        for (std::size_t next = headerWords; next < input.size();) {
            const std::size_t count = input[next] >> 16;
            if (count == 0 || count > input.size() - next)
                return std::unexpected("damaged instruction at word " + std::to_string(next));
            Words words(input.begin() + static_cast<std::ptrdiff_t>(next),
                        input.begin() + static_cast<std::ptrdiff_t>(next + count));
            remember(words);
            instructions_.push_back(std::move(words));
            next += count;
        }
        return {};
    }

    // Notes the types, constants and import the lowering reuses.
    void remember(const Words& words) {
        const std::size_t count = words.size();
        switch (opcodeOf(words)) {
        case op::ExtInstImport:
            if (count >= 3 && std::strncmp(reinterpret_cast<const char*>(&words[2]), "GLSL.std.450",
                                           (count - 2) * sizeof(std::uint32_t)) == 0)
                glslImport_ = words[1];
            break;
        case op::TypeFloat:
            if (count >= 3) floatWidth_[words[1]] = words[2];
            break;
        case op::TypeVector:
            if (count >= 4) vectors_[words[1]] = {words[2], words[3]};
            break;
        case op::Constant:
            if (count == 4) scalars_.try_emplace({words[1], words[3]}, words[2]);
            break;
        case op::ConstantComposite:
            if (count >= 4 && std::all_of(words.begin() + 4, words.end(), [&](auto c) { return c == words[3]; }))
                splats_.try_emplace({words[1], words[3]}, words[2]);
            break;
        default: break;
        }
    }

    // The 32-bit float scalar type of a float or float-vector type.
    std::optional<Id> float32Scalar(Id type) const {
        if (const auto vector = vectors_.find(type); vector != vectors_.end()) type = vector->second.first;
        const auto width = floatWidth_.find(type);
        if (width == floatWidth_.end() || width->second != 32) return std::nullopt;
        return type;
    }

    // A constant of `type` (scalar or vector) with every component `value`.
    Id constant(Id type, float value) {
        const Id scalar = *float32Scalar(type);
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        auto [scalarAt, newScalar] = scalars_.try_emplace({scalar, bits}, 0);
        if (newScalar) {
            scalarAt->second = fresh();
            newConstants_.push_back(instruction(op::Constant, {scalar, scalarAt->second, bits}));
        }
        const auto vector = vectors_.find(type);
        if (vector == vectors_.end()) return scalarAt->second;
        auto [splatAt, newSplat] = splats_.try_emplace({type, scalarAt->second}, 0);
        if (newSplat) {
            splatAt->second = fresh();
            Words composite{static_cast<std::uint32_t>((3 + vector->second.second) << 16 | op::ConstantComposite), type,
                            splatAt->second};
            composite.insert(composite.end(), vector->second.second, scalarAt->second);
            newConstants_.push_back(std::move(composite));
        }
        return splatAt->second;
    }

    // The plain instructions that compute `words` (an OpFMod or a GLSL.std.450
    // OpExtInst) by its formula, the last one keeping its result id; nothing
    // when it is neither.
    std::expected<std::optional<std::vector<Words>>, std::string> lowered(const Words& words) {
        const std::uint16_t opcode = opcodeOf(words);
        const bool isFMod = opcode == op::FMod && words.size() == 5;
        const bool isFormula = opcode == op::ExtInst && words.size() >= 6 && words[3] == glslImport_ &&
                               (words[4] == glsl::FMix || words[4] == glsl::Fract || words[4] == glsl::SmoothStep);
        if (!isFMod && !isFormula) return std::nullopt;
        const Id type = words[1], result = words[2];
        if (!float32Scalar(type))
            return std::unexpected("result %" + std::to_string(result) + " is not 32-bit float; cannot lower it");
        const auto floor = [&](Id r, Id x) { return instruction(op::ExtInst, {type, r, glslImport_, glsl::Floor, x}); };

        if (isFMod) {
            const Id x = words[3], y = words[4], q = fresh(), f = fresh(), m = fresh();
            return std::vector{instruction(op::FDiv, {type, q, x, y}), floor(f, q),
                               instruction(op::FMul, {type, m, y, f}), instruction(op::FSub, {type, result, x, m})};
        }
        const std::span<const std::uint32_t> args(words.begin() + 5, words.end());
        const std::size_t wanted = words[4] == glsl::Fract ? 1 : 3;
        if (args.size() != wanted) return std::unexpected("malformed built-in for %" + std::to_string(result));
        if (words[4] == glsl::Fract) {
            const Id x = args[0], f = fresh();
            return std::vector{floor(f, x), instruction(op::FSub, {type, result, x, f})};
        }
        if (words[4] == glsl::FMix) {
            const Id x = args[0], y = args[1], a = args[2], d = fresh(), m = fresh();
            return std::vector{instruction(op::FSub, {type, d, y, x}), instruction(op::FMul, {type, m, a, d}),
                               instruction(op::FAdd, {type, result, x, m})};
        }
        const Id e0 = args[0], e1 = args[1], x = args[2];
        const Id zero = constant(type, 0.0f), one = constant(type, 1.0f), two = constant(type, 2.0f),
                 three = constant(type, 3.0f);
        const Id n = fresh(), w = fresh(), q = fresh(), t = fresh(), tt = fresh(), t2 = fresh(), s = fresh();
        return std::vector{instruction(op::FSub, {type, n, x, e0}),
                           instruction(op::FSub, {type, w, e1, e0}),
                           instruction(op::FDiv, {type, q, n, w}),
                           instruction(op::ExtInst, {type, t, glslImport_, glsl::FClamp, q, zero, one}),
                           instruction(op::FMul, {type, tt, t, t}),
                           instruction(op::FMul, {type, t2, two, t}),
                           instruction(op::FSub, {type, s, three, t2}),
                           instruction(op::FMul, {type, result, tt, s})};
    }

    std::expected<void, std::string> lowerFormulas() {
        std::vector<Words> out;
        out.reserve(instructions_.size());
        for (auto& words : instructions_) {
            auto replacement = lowered(words);
            if (!replacement) return std::unexpected(replacement.error());
            if (!*replacement) {
                out.push_back(std::move(words));
                continue;
            }
            if (glslImport_ == 0) return std::unexpected("the module does not import GLSL.std.450, which floor needs");
            for (auto& step : **replacement)
                out.push_back(std::move(step));
        }
        // New constants go after every type and global, before the first function.
        const auto firstFunction =
            std::ranges::find_if(out, [](const Words& words) { return opcodeOf(words) == op::Function; });
        out.insert(firstFunction, std::make_move_iterator(newConstants_.begin()),
                   std::make_move_iterator(newConstants_.end()));
        instructions_ = std::move(out);
        return {};
    }

    void decorate() {
        std::set<Id> decorated;
        for (const auto& words : instructions_)
            if (opcodeOf(words) == op::Decorate && words.size() == 3 && words[2] == noContraction)
                decorated.insert(words[1]);
        std::set<Id> missing;
        for (const auto& words : instructions_)
            if (std::ranges::find(floatArithmetic, opcodeOf(words)) != std::end(floatArithmetic) && words.size() >= 3 &&
                !decorated.contains(words[2]))
                missing.insert(words[2]);
        std::vector<Words> decorations;
        for (const Id id : missing)
            decorations.push_back(instruction(op::Decorate, {id, noContraction}));
        const auto types =
            std::ranges::find_if(instructions_, [](const Words& words) { return !beforeTypes(opcodeOf(words)); });
        instructions_.insert(types, std::make_move_iterator(decorations.begin()),
                             std::make_move_iterator(decorations.end()));
    }

    Words join() const {
        Words words = header_;
        for (const auto& instruction : instructions_)
            words.insert(words.end(), instruction.begin(), instruction.end());
        return words;
    }
};

std::expected<Words, std::string> readModule(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return std::unexpected(std::string("cannot open ") + path);
    Words words;
    std::uint32_t word;
    while (std::fread(&word, sizeof word, 1, file) == 1)
        words.push_back(word);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::unexpected(std::string("cannot read ") + path);
    return words;
}

bool writeFile(const char* path, const void* data, std::size_t size) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The words as a comma-separated list, the form spirv.cpp includes.
std::string wordList(const Words& words) {
    std::string text;
    char word[16];
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::snprintf(word, sizeof word, "0x%08x,", words[i]);
        text += word;
        text += (i % 8 == 7 || i + 1 == words.size()) ? '\n' : ' ';
    }
    return text;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "spirv_exact: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool words = argc == 4 && std::string_view(argv[1]) == "--words";
    if (argc != 3 && !words)
        return fail("usage: spirv_exact <glslc.spv> <module.spv> | spirv_exact --words <module.spv> <out.num>");
    const char* in = argv[words ? 2 : 1];
    const char* out = argv[words ? 3 : 2];

    const auto module = readModule(in);
    if (!module) return fail(module.error());
    if (words) {
        const std::string text = wordList(*module);
        return writeFile(out, text.data(), text.size()) ? 0 : fail(std::string("cannot write ") + out);
    }
    const auto rewritten = Rewrite::run(*module);
    if (!rewritten) return fail(std::string(in) + ": " + rewritten.error());
    if (!writeFile(out, rewritten->data(), rewritten->size() * sizeof(std::uint32_t)))
        return fail(std::string("cannot write ") + out);
    return 0;
}
