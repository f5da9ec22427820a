/*
 * Parses a small line-based model text into a Program and runs it on uint8 tensors. parseModel()
 * feeds each line to a Parser, which numbers the values, works out their channel counts and
 * finally plans which values can share a workspace slot. prepareWorkspace() then allocates those
 * slots, and must succeed before execute() is called with the same Program. execute() turns input
 * bytes into floats, runs the ops in text order and writes the outputs back as bytes, one batch
 * after another.
 */
#include "model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace ydnn_standin {

namespace {

// Workspace budget of one session (float planes).
constexpr int64_t kMaxWorkspaceBytes = int64_t(1) << 30;

// Runs of blanks and tabs count as one separator and blanks at either end yield nothing, so no
// token is empty.
std::vector<std::string> splitTokens(const std::string& line) {
    std::vector<std::string> t;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) t.push_back(line.substr(i, j - i));
        i = j;
    }
    return t;
}

// Accepts a string only if strtod consumes it whole. strtod skips leading white space by itself,
// hence the check up front, and it reads "inf" and "nan", which isfinite() then refuses. errno is
// cleared first because strtod sets it on a range error but does not reset it on success.
bool parseDouble(const std::string& s, double& out) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// A real number, or a ratio "a/b" of two.
bool parseReal(const std::string& s, float& out) {
    const size_t slash = s.find('/');
    double v = 0;
    if (slash == std::string::npos) {
        if (!parseDouble(s, v)) return false;
    } else {
        double a = 0, b = 0;
        // "1/4" gives 0.25. The split is at the first slash, so "1/2/3" leaves "2/3" as the second
        // part, which parseDouble refuses.
        if (!parseDouble(s.substr(0, slash), a) || !parseDouble(s.substr(slash + 1), b) || b == 0) return false;
        v = a / b;
    }
    // Checked while still a double, because converting a value outside float's range is undefined.
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return false;
    out = static_cast<float>(v);
    return true;
}

// Parses a whole decimal integer within lo to hi. The callers' bounds have to fit in int32_t,
// since the range check is what makes the cast below lossless; on failure `out` is left as it was.
bool parseInt(const std::string& s, int64_t lo, int64_t hi, int32_t& out) {
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+')) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (end != s.c_str() + s.size() || errno == ERANGE || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool validName(const std::string& s) {
    if (s.empty() || s.size() > kMaxNameBytes) return false;
    for (char ch : s) {
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' || ch == '-')) return false;
    }
    return true;
}

struct OpSyntax {
    const char* name;
    OpKind kind;
    int srcs;       // fixed source count, 0 for concat (one or more)
    int reals;      // real arguments
    int optReals;   // of which trailing ones may be left out
    bool integer;   // one integer argument after the reals
};

// opLine() looks kinds up here and takes the token counts from the row. Div, for instance, has two
// sources and one real that may be left out, so both "op div q a b" and "op div q a b 0.001"
// parse.
const OpSyntax kOps[] = {
    {"copy", OpKind::Copy, 1, 0, 0, false},      {"affine", OpKind::Affine, 1, 2, 0, false},
    {"clamp", OpKind::Clamp, 1, 2, 0, false},    {"luma", OpKind::Luma, 1, 3, 3, false},
    {"chanmin", OpKind::ChanMin, 1, 0, 0, false}, {"chanmax", OpKind::ChanMax, 1, 0, 0, false},
    {"channel", OpKind::Channel, 1, 0, 0, true}, {"box", OpKind::Box, 1, 0, 0, true},
    {"minpool", OpKind::MinPool, 1, 0, 0, true}, {"maxpool", OpKind::MaxPool, 1, 0, 0, true},
    {"add", OpKind::Add, 2, 0, 0, false},        {"sub", OpKind::Sub, 2, 0, 0, false},
    {"mul", OpKind::Mul, 2, 0, 0, false},        {"div", OpKind::Div, 2, 1, 1, false},
    {"min", OpKind::Min, 2, 0, 0, false},        {"max", OpKind::Max, 2, 0, 0, false},
    {"normal", OpKind::Normal, 1, 2, 0, false},  {"concat", OpKind::Concat, 0, 0, 0, false},
};

// Builds a Program line by line; finish() must come last. Values are numbered in the order they
// appear, and that number indexes both `channels` and `slot`. Inputs are required before ops, so
// input i is value i, which plan() and execute() rely on. A refused line gives false with the
// message in `err`.
class Parser {
public:
    Parser(Program& p, std::string& err) : p_(p), err_(err) {}

    bool fail(size_t line, const std::string& what) {
        err_ = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    bool tensorLine(size_t ln, const std::vector<std::string>& t, bool output) {
        // The count includes the leading keyword, so 9 tokens is a line without the optional
        // format and 10 a line with it.
        if (t.size() < 9 || t.size() > 10) return fail(ln, "expected <name> <n> <h> <w> <c> <type> <scale> <zero-point>");
        TensorSpec s;
        s.name = t[1];
        if (!validName(s.name)) return fail(ln, "bad tensor name");
        if (!parseInt(t[2], 1, 1 << 16, s.n) || !parseInt(t[3], 1, 1 << 16, s.h) || !parseInt(t[4], 1, 1 << 16, s.w) ||
            !parseInt(t[5], 1, kMaxChannels, s.c)) {
            return fail(ln, "bad shape");
        }
        // The product is taken in 64 bits: three sides of 65536 give 2^48, which would overflow an
        // int.
        if (int64_t(s.n) * s.h * s.w > kMaxPixels) return fail(ln, "tensor too large");
        if (!parseInt(t[6], 0, 255, s.type) || (s.type != 7 && s.type != 8)) return fail(ln, "type must be 7 or 8 (uint8)");
        // Tested after narrowing to float, so a tiny positive number that becomes 0 is refused
        // too. quantise() divides by this scale.
        if (!parseReal(t[7], s.scale) || !(s.scale > 0)) return fail(ln, "scale must be a positive number");
        if (!parseInt(t[8], 0, 255, s.zeroPoint)) return fail(ln, "zero point must be 0 to 255");
        if (t.size() == 10) {
            if (t[9].compare(0, 7, "format=") != 0 || !parseInt(t[9].substr(7), 0, 1, s.format)) {
                return fail(ln, "option must be format=0 or format=1");
            }
        }
        auto& list = output ? p_.outputs : p_.inputs;
        if (list.size() >= static_cast<size_t>(kMaxTensors)) return fail(ln, "too many tensors");
        for (const auto& o : list) {
            if (o.name == s.name) return fail(ln, "duplicate tensor name");
        }
        // The first tensor line, input or output, fixes n, h and w for the whole model; later ones
        // must agree. A single pixel count therefore serves each plane in the interpreter.
        if (p_.inputs.empty() && p_.outputs.empty()) {
            p_.n = s.n;
            p_.h = s.h;
            p_.w = s.w;
        } else if (s.n != p_.n || s.h != p_.h || s.w != p_.w) {
            return fail(ln, "every tensor must have the same n, h and w");
        }
        if (!output) {
            if (!p_.ops.empty()) return fail(ln, "inputs must come before the first op");
            // Outputs get no value number here. They are matched by name in finish(), so an output
            // line may come before the op that computes it.
            values_[s.name] = static_cast<int>(p_.channels.size());
            p_.channels.push_back(s.c);
        }
        list.push_back(s);
        return true;
    }

    bool opLine(size_t ln, const std::vector<std::string>& t) {
        if (p_.inputs.empty()) return fail(ln, "an op before any input");
        if (p_.ops.size() >= static_cast<size_t>(kMaxOps)) return fail(ln, "too many ops");
        if (t.size() < 4) return fail(ln, "expected op <kind> <dst> <src...>");
        const OpSyntax* syn = nullptr;
        for (const auto& o : kOps) {
            if (t[1] == o.name) syn = &o;
        }
        if (syn == nullptr) return fail(ln, "unknown op '" + t[1] + "'");
        const std::string& dst = t[2];
        if (!validName(dst)) return fail(ln, "bad value name");
        // A name is defined once and then never written again, which is what lets plan() free a
        // slot after the last read.
        if (values_.count(dst) != 0) return fail(ln, "value '" + dst + "' defined twice");
        Op op;
        op.kind = syn->kind;
        size_t i = 3;
        // Concat takes each remaining token as a source, up to 8, and so has no arguments.
        const size_t nsrc = syn->srcs > 0 ? static_cast<size_t>(syn->srcs) : t.size() - 3;
        if (nsrc > 8 || t.size() < 3 + nsrc) return fail(ln, "wrong number of sources");
        for (size_t s = 0; s < nsrc; ++s, ++i) {
            auto it = values_.find(t[i]);
            if (it == values_.end()) return fail(ln, "unknown value '" + t[i] + "'");
            op.srcs.push_back(it->second);
        }
        const size_t args = t.size() - i;
        const size_t wantMax = static_cast<size_t>(syn->reals) + (syn->integer ? 1 : 0);
        const size_t wantMin = wantMax - static_cast<size_t>(syn->optReals);
        // Optional arguments come all or none. Luma has wantMax 3 and wantMin 0, so it takes 0 or
        // 3 weights but not 1 or 2.
        if (args < wantMin || args > wantMax || (args != wantMin && args != wantMax)) {
            return fail(ln, "wrong number of arguments");
        }
        // Default weights; the loop below overwrites them when the line gives its own three.
        if (syn->kind == OpKind::Luma) {
            op.f[0] = 0.299f;
            op.f[1] = 0.587f;
            op.f[2] = 0.114f;
        }
        for (int r = 0; r < syn->reals && i < t.size(); ++r, ++i) {
            if (!parseReal(t[i], op.f[r])) return fail(ln, "bad number '" + t[i] + "'");
        }
        if (syn->integer) {
            const int64_t hi = syn->kind == OpKind::Channel ? kMaxChannels - 1 : kMaxRadius;
            if (!parseInt(t[i], 0, hi, op.k)) return fail(ln, "bad integer '" + t[i] + "'");
        }
        int ch = 0;
        if (!channelsOf(op, ch, ln)) return false;
        op.dst = static_cast<int>(p_.channels.size());
        // The name is registered after the sources were looked up, so an op cannot read its own
        // result or a later one. Running the ops in list order therefore finds each source already
        // computed.
        values_[dst] = op.dst;
        p_.channels.push_back(ch);
        p_.ops.push_back(op);
        return true;
    }

    // Works out the channel count of the op's result and refuses sources the interpreter could not
    // index. For the two-source ops, counts 3 and 1 give 3 and the single channel is repeated,
    // while 3 and 2 are refused.
    bool channelsOf(const Op& op, int& ch, size_t ln) {
        const int a = p_.channels[static_cast<size_t>(op.srcs[0])];
        switch (op.kind) {
            case OpKind::Luma:
                if (a != 3) return fail(ln, "luma needs 3 channels");
                ch = 1;
                return true;
            case OpKind::ChanMin:
            case OpKind::ChanMax:
                ch = 1;
                return true;
            case OpKind::Channel:
                if (op.k >= a) return fail(ln, "channel out of range");
                ch = 1;
                return true;
            case OpKind::Normal:
                if (a != 1) return fail(ln, "normal needs 1 channel");
                ch = 3;
                return true;
            case OpKind::Clamp:
                if (!(op.f[0] <= op.f[1])) return fail(ln, "clamp needs lo <= hi");
                ch = a;
                return true;
            case OpKind::Add:
            case OpKind::Sub:
            case OpKind::Mul:
            case OpKind::Div:
            case OpKind::Min:
            case OpKind::Max: {
                const int b = p_.channels[static_cast<size_t>(op.srcs[1])];
                if (a != b && a != 1 && b != 1) return fail(ln, "channel counts do not broadcast");
                ch = std::max(a, b);
                return true;
            }
            case OpKind::Concat: {
                ch = 0;
                for (int s : op.srcs) ch += p_.channels[static_cast<size_t>(s)];
                if (ch > kMaxChannels) return fail(ln, "too many channels");
                return true;
            }
            default:
                ch = a;
                return true;
        }
    }

    bool finish() {
        if (p_.inputs.empty() || p_.outputs.empty()) {
            err_ = "a model needs at least one input and one output";
            return false;
        }
        for (const auto& o : p_.outputs) {
            // The lookup covers inputs as well as op results, so a model may pass an input
            // straight through as an output.
            auto it = values_.find(o.name);
            if (it == values_.end()) {
                err_ = "output '" + o.name + "' is never computed";
                return false;
            }
            if (p_.channels[static_cast<size_t>(it->second)] != o.c) {
                err_ = "output '" + o.name + "' has another channel count than its value";
                return false;
            }
            p_.outputValue.push_back(it->second);
        }
        plan();
        return true;
    }

    // Assigns workspace slots: a value's slot is free again after the op that reads it last.
    void plan() {
        const size_t nv = p_.channels.size();
        // One past the last op index. An output gets this as its last use, so no op matches it and
        // its slot is not given back before execute() has read it.
        const int keep = static_cast<int>(p_.ops.size());
        // -1 marks a value that nothing reads; its slot can be reused at once.
        std::vector<int> lastUse(nv, -1);
        for (size_t i = 0; i < p_.ops.size(); ++i) {
            for (int s : p_.ops[i].srcs) lastUse[static_cast<size_t>(s)] = static_cast<int>(i);
        }
        for (int v : p_.outputValue) lastUse[static_cast<size_t>(v)] = keep;
        p_.slot.assign(nv, -1);
        std::vector<int> freeSlots;
        auto take = [&](size_t v) {
            const int ch = p_.channels[v];
            int best = -1;
            for (size_t f = 0; f < freeSlots.size(); ++f) {
                const int s = freeSlots[f];
                // Picks the narrowest free slot that is wide enough. With free widths 1, 4, 3 and
                // 3 channels wanted, the choice moves from 1 to 4 to 3. If none is wide enough the
                // first free one stays chosen.
                if (best < 0 || (p_.slotChannels[s] >= ch && (p_.slotChannels[freeSlots[best]] < ch ||
                                                               p_.slotChannels[s] < p_.slotChannels[freeSlots[best]]))) {
                    best = static_cast<int>(f);
                }
            }
            if (best >= 0) {
                const int s = freeSlots[static_cast<size_t>(best)];
                freeSlots.erase(freeSlots.begin() + best);
                // Widening a reused slot is harmless at this point, because buffers are allocated
                // later from the final widths and each value is laid out by its own channel count.
                p_.slotChannels[static_cast<size_t>(s)] = std::max(p_.slotChannels[static_cast<size_t>(s)], ch);
                p_.slot[v] = s;
            } else {
                p_.slot[v] = static_cast<int>(p_.slotChannels.size());
                p_.slotChannels.push_back(ch);
            }
        };
        // All inputs get slots before any is freed, since execute() fills them all before the
        // first op runs.
        for (size_t v = 0; v < p_.inputs.size(); ++v) take(v);
        for (size_t v = 0; v < p_.inputs.size(); ++v) {
            if (lastUse[v] < 0) freeSlots.push_back(p_.slot[v]);
        }
        for (size_t i = 0; i < p_.ops.size(); ++i) {
            const Op& op = p_.ops[i];
            // The result's slot is taken before the sources' slots are released, so an op never
            // writes over what it reads. Normal, for example, still needs neighbouring pixels
            // after writing a result.
            take(static_cast<size_t>(op.dst));
            std::vector<int> srcs = op.srcs;
            std::sort(srcs.begin(), srcs.end());
            // Without this, "op mul y a a" would free the slot of `a` twice, and two later values
            // alive at the same time could be given the same slot.
            srcs.erase(std::unique(srcs.begin(), srcs.end()), srcs.end());
            for (int s : srcs) {
                if (lastUse[static_cast<size_t>(s)] == static_cast<int>(i)) freeSlots.push_back(p_.slot[static_cast<size_t>(s)]);
            }
            if (lastUse[static_cast<size_t>(op.dst)] < 0) freeSlots.push_back(p_.slot[static_cast<size_t>(op.dst)]);
        }
    }

private:
    Program& p_;
    std::string& err_;
    std::map<std::string, int> values_;
};

// ---- interpreter ----

struct Plane {
    float* d;
    int ch;
};

// Limits an index to 0 to n - 1, which repeats the edge pixels for positions outside the image. It
// needs n >= 1.
inline size_t clampIndex(int64_t i, int64_t n) { return static_cast<size_t>(i < 0 ? 0 : (i >= n ? n - 1 : i)); }

// Mean over the (2r+1) x (2r+1) window, edges repeated; running sums in double.
void boxFilter(const Plane& a, Plane& out, int h, int w, int r, std::vector<float>& tmp) {
    const int c = a.ch;
    tmp.resize(static_cast<size_t>(h) * w * c);
    // Both passes keep plain sums, and the division by the window area happens once, at the end of
    // the vertical pass.
    const double norm = 1.0 / (double(2 * r + 1) * double(2 * r + 1));
    for (int y = 0; y < h; ++y) {
        const float* row = a.d + static_cast<size_t>(y) * w * c;
        float* trow = tmp.data() + static_cast<size_t>(y) * w * c;
        for (int k = 0; k < c; ++k) {
            double s = 0;
            for (int d = -r; d <= r; ++d) s += row[clampIndex(d, w) * c + k];
            for (int x = 0; x < w; ++x) {
                trow[static_cast<size_t>(x) * c + k] = static_cast<float>(s);
                // Slides the window one pixel: x + r + 1 enters and x - r leaves. With r = 1 the
                // sum at x = 0 is p0 + p0 + p1; adding p2 and dropping one p0 gives p0 + p1 + p2
                // for x = 1. The cost per pixel does not depend on r.
                s += row[clampIndex(int64_t(x) + r + 1, w) * c + k] - row[clampIndex(int64_t(x) - r, w) * c + k];
            }
        }
    }
    // Vertical pass row by row: one running sum per column.
    const size_t rowLen = static_cast<size_t>(w) * c;
    std::vector<double> sum(rowLen, 0.0);
    auto row = [&](int64_t y) { return tmp.data() + clampIndex(y, h) * rowLen; };
    for (int d = -r; d <= r; ++d) {
        const float* t = row(d);
        for (size_t col = 0; col < rowLen; ++col) sum[col] += t[col];
    }
    for (int y = 0; y < h; ++y) {
        float* o = out.d + static_cast<size_t>(y) * rowLen;
        const float* add = row(int64_t(y) + r + 1);
        const float* sub = row(int64_t(y) - r);
        for (size_t col = 0; col < rowLen; ++col) {
            // The result is stored before the sum moves on, since `sum` belongs to row y until the
            // next line. Doubles keep the rounding error of the repeated adding and subtracting
            // small.
            o[col] = static_cast<float>(sum[col] * norm);
            sum[col] += static_cast<double>(add[col]) - sub[col];
        }
    }
}

// Minimum (or maximum) over the (2r+1) x (2r+1) window clipped to the image.
void rankFilter(const Plane& a, Plane& out, int h, int w, int r, bool wantMax, std::vector<float>& tmp) {
    const int c = a.ch;
    tmp.resize(static_cast<size_t>(h) * w * c);
    auto pick = [wantMax](float u, float v) { return wantMax ? std::max(u, v) : std::min(u, v); };
    for (int y = 0; y < h; ++y) {
        const float* row = a.d + static_cast<size_t>(y) * w * c;
        float* trow = tmp.data() + static_cast<size_t>(y) * w * c;
        for (int x = 0; x < w; ++x) {
            // Clipping gives the same answer as repeating edge pixels would, because a minimum or
            // maximum does not change when a value is counted twice.
            const int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
            for (int k = 0; k < c; ++k) {
                float m = row[static_cast<size_t>(x0) * c + k];
                for (int xx = x0 + 1; xx <= x1; ++xx) m = pick(m, row[static_cast<size_t>(xx) * c + k]);
                trow[static_cast<size_t>(x) * c + k] = m;
            }
        }
    }
    const size_t rowLen = static_cast<size_t>(w) * c;
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
        float* o = out.d + static_cast<size_t>(y) * rowLen;
        // Starts from the window's first row and folds in the rest. Rows first and columns second
        // needs about 2 * (2r + 1) comparisons per value instead of (2r + 1) squared.
        std::copy(tmp.data() + static_cast<size_t>(y0) * rowLen, tmp.data() + static_cast<size_t>(y0 + 1) * rowLen, o);
        for (int yy = y0 + 1; yy <= y1; ++yy) {
            const float* t = tmp.data() + static_cast<size_t>(yy) * rowLen;
            for (size_t col = 0; col < rowLen; ++col) o[col] = pick(o[col], t[col]);
        }
    }
}

float binary(OpKind k, float a, float b, float eps) {
    switch (k) {
        case OpKind::Add: return a + b;
        case OpKind::Sub: return a - b;
        case OpKind::Mul: return a * b;
        case OpKind::Div: {
            // `eps` is added to the divisor with its sign kept, so it can also cancel a negative
            // b; a sum of exactly zero yields 0 rather than infinity or NaN.
            const float d = b + eps;
            return d != 0.0f ? a / d : 0.0f;
        }
        case OpKind::Min: return std::min(a, b);
        default: return std::max(a, b);
    }
}

void runOp(const Program& p, const Op& op, Workspace& ws, size_t batch) {
    const int h = p.h, w = p.w;
    const size_t pixels = static_cast<size_t>(h) * w;
    auto plane = [&](int v) {
        const int ch = p.channels[static_cast<size_t>(v)];
        // A batch starts at an offset that depends on the value's own channel count, not on the
        // slot's width. Within a plane, channel k of pixel i is at i * ch + k.
        return Plane{ws.slots[static_cast<size_t>(p.slot[static_cast<size_t>(v)])].data() + batch * pixels * ch, ch};
    };
    Plane out = plane(op.dst);
    const Plane a = plane(op.srcs[0]);
    const size_t n = pixels * static_cast<size_t>(a.ch);
    switch (op.kind) {
        case OpKind::Copy:
            std::copy(a.d, a.d + n, out.d);
            break;
        case OpKind::Affine:
            for (size_t i = 0; i < n; ++i) out.d[i] = a.d[i] * op.f[0] + op.f[1];
            break;
        case OpKind::Clamp:
            for (size_t i = 0; i < n; ++i) out.d[i] = std::min(std::max(a.d[i], op.f[0]), op.f[1]);
            break;
        case OpKind::Luma:
            for (size_t i = 0; i < pixels; ++i) {
                out.d[i] = a.d[3 * i] * op.f[0] + a.d[3 * i + 1] * op.f[1] + a.d[3 * i + 2] * op.f[2];
            }
            break;
        case OpKind::ChanMin:
        case OpKind::ChanMax:
            for (size_t i = 0; i < pixels; ++i) {
                float m = a.d[i * a.ch];
                for (int k = 1; k < a.ch; ++k) {
                    const float v = a.d[i * a.ch + k];
                    m = op.kind == OpKind::ChanMin ? std::min(m, v) : std::max(m, v);
                }
                out.d[i] = m;
            }
            break;
        case OpKind::Channel:
            for (size_t i = 0; i < pixels; ++i) out.d[i] = a.d[i * a.ch + op.k];
            break;
        case OpKind::Box:
            boxFilter(a, out, h, w, op.k, ws.scratch);
            break;
        case OpKind::MinPool:
        case OpKind::MaxPool:
            rankFilter(a, out, h, w, op.k, op.kind == OpKind::MaxPool, ws.scratch);
            break;
        case OpKind::Normal:
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // At a border the missing neighbour is the pixel itself, so at x = 0 the slope
                    // becomes (p1 - p0) * 0.5.
                    auto at = [&](int64_t yy, int64_t xx) { return a.d[clampIndex(yy, h) * w + clampIndex(xx, w)]; };
                    const float dx = (at(y, x + 1) - at(y, x - 1)) * 0.5f;
                    const float dy = (at(y + 1, x) - at(y - 1, x)) * 0.5f;
                    const float nx = -op.f[0] * dx, ny = -op.f[1] * dy;
                    // The added 1 is the z part of the unnormalised vector, and keeps the root at
                    // 1 or more, so the division cannot be by zero. A flat area gives (0, 0, 1),
                    // which the mapping below stores as (0.5, 0.5, 1).
                    const float inv = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
                    float* o = out.d + (static_cast<size_t>(y) * w + x) * 3;
                    o[0] = (nx * inv + 1.0f) * 0.5f;
                    o[1] = (ny * inv + 1.0f) * 0.5f;
                    o[2] = (inv + 1.0f) * 0.5f;
                }
            }
            break;
        case OpKind::Concat: {
            // First channel of the current source within the output pixel. Sources with 3 and 1
            // channels fill channels 0 to 2 and then 3.
            int at = 0;
            for (int s : op.srcs) {
                const Plane src = plane(s);
                for (size_t i = 0; i < pixels; ++i) {
                    for (int k = 0; k < src.ch; ++k) out.d[i * out.ch + at + k] = src.d[i * src.ch + k];
                }
                at += src.ch;
            }
            break;
        }
        // Reached by the six two-source ops. A new op kind with one source needs its own case
        // above, or it would read a second source here.
        default: {
            const Plane b = plane(op.srcs[1]);
            for (size_t i = 0; i < pixels; ++i) {
                for (int k = 0; k < out.ch; ++k) {
                    // A one-channel source supplies its single value to every output channel.
                    const float u = a.d[i * a.ch + (a.ch == 1 ? 0 : k)];
                    const float v = b.d[i * b.ch + (b.ch == 1 ? 0 : k)];
                    out.d[i * out.ch + k] = binary(op.kind, u, v, op.f[0]);
                }
            }
            break;
        }
    }
}

}  // namespace

uint8_t quantise(float v, float scale, int32_t zeroPoint) {
    const double t = std::round(static_cast<double>(v) / static_cast<double>(scale));
    if (std::isnan(t)) return 0;
    const double q = t + zeroPoint;
    return static_cast<uint8_t>(q <= 0 ? 0 : (q >= 255 ? 255 : q));
}

bool parseModel(const char* text, size_t size, Program& out, std::string& error) {
    out = Program();
    error.clear();
    if (text == nullptr) {
        error = "no text";
        return false;
    }
    if (size > kMaxModelBytes) {
        error = "model larger than " + std::to_string(kMaxModelBytes) + " bytes";
        return false;
    }
    Parser parser(out, error);
    bool header = false;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < size) {
        const char* nl = static_cast<const char*>(std::memchr(text + pos, '\n', size - pos));
        // A last line without a newline ends at `size`; `pos` then becomes size + 1, which ends
        // the loop.
        const size_t end = nl != nullptr ? static_cast<size_t>(nl - text) : size;
        std::string line(text + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Measured before the carriage return and comment are stripped, so these count towards the
        // limit.
        if (line.size() > kMaxLineBytes) return parser.fail(lineNo, "line too long");
        if (line.find('\0') != std::string::npos) return parser.fail(lineNo, "NUL byte");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        const std::vector<std::string> t = splitTokens(line);
        if (t.empty()) continue;
        // The first line that still has tokens after comments are removed must be the header;
        // comments and blank lines may stand before it.
        if (!header) {
            if (t.size() != 2 || t[0] != "ydnn-stub" || t[1] != "1") return parser.fail(lineNo, "expected 'ydnn-stub 1'");
            header = true;
            continue;
        }
        bool ok = false;
        if (t[0] == "input") {
            ok = parser.tensorLine(lineNo, t, false);
        } else if (t[0] == "output") {
            ok = parser.tensorLine(lineNo, t, true);
        } else if (t[0] == "op") {
            ok = parser.opLine(lineNo, t);
        } else {
            ok = parser.fail(lineNo, "unknown line '" + t[0] + "'");
        }
        if (!ok) {
            out = Program();
            return false;
        }
    }
    if (!header) {
        error = "empty model";
        return false;
    }
    if (!parser.finish()) {
        out = Program();
        return false;
    }
    return true;
}

// Adds up the memory first and returns false over budget, before anything in `ws` is changed. A 1
// x 1024 x 1024 model with slots of 3 and 1 channels needs 16 MiB for slots and 12 MiB for
// scratch.
bool prepareWorkspace(const Program& p, Workspace& ws) {
    const int64_t planePixels = int64_t(p.n) * p.h * p.w;
    int64_t bytes = 0;
    int maxCh = 0;
    for (int ch : p.slotChannels) {
        bytes += planePixels * ch * int64_t(sizeof(float));
        maxCh = std::max(maxCh, ch);
    }
    // Scratch holds one batch at the widest slot's channel count, enough for the filters'
    // intermediate pass on any value.
    bytes += int64_t(p.h) * p.w * maxCh * int64_t(sizeof(float));
    if (bytes > kMaxWorkspaceBytes) return false;
    ws.slots.resize(p.slotChannels.size());
    for (size_t s = 0; s < ws.slots.size(); ++s) ws.slots[s].assign(static_cast<size_t>(planePixels * p.slotChannels[s]), 0.0f);
    ws.scratch.assign(static_cast<size_t>(int64_t(p.h) * p.w * maxCh), 0.0f);
    return true;
}

// `inputs` and `outputs` hold one pointer per tensor in the order of the model text, each to n * h
// * w * c bytes. `ws` is overwritten, so two runs at the same time need separate workspaces.
void execute(const Program& p, const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             Workspace& ws) {
    const size_t pixels = static_cast<size_t>(p.h) * p.w;
    // Each batch runs from input to output before the next starts. Values sharing a slot may
    // differ in channels, and then batch 1 of a one-channel value lies inside batch 0 of a
    // three-channel one, so running op by op over all batches would mix them up.
    for (size_t b = 0; b < static_cast<size_t>(p.n); ++b) {
        for (size_t i = 0; i < p.inputs.size(); ++i) {
            const TensorSpec& s = p.inputs[i];
            const size_t len = pixels * static_cast<size_t>(s.c);
            const uint8_t* q = inputs[i] + b * len;
            float* v = ws.slots[static_cast<size_t>(p.slot[i])].data() + b * len;
            for (size_t e = 0; e < len; ++e) v[e] = dequantise(q[e], s.scale, s.zeroPoint);
        }
        for (const Op& op : p.ops) runOp(p, op, ws, b);
        for (size_t o = 0; o < p.outputs.size(); ++o) {
            const TensorSpec& s = p.outputs[o];
            const size_t len = pixels * static_cast<size_t>(s.c);
            const int value = p.outputValue[o];
            const float* v = ws.slots[static_cast<size_t>(p.slot[static_cast<size_t>(value)])].data() + b * len;
            uint8_t* q = outputs[o] + b * len;
            for (size_t e = 0; e < len; ++e) q[e] = quantise(v[e], s.scale, s.zeroPoint);
        }
    }
}

}  // namespace ydnn_standin
