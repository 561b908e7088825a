// The codec's jump rule (jpeg/codec.h), checked on the sources of jpeg/: every libjpeg call is
// made inside a CodecCall or ProtectCallback body, or in a function that only ever runs inside
// one: a hook the codec calls back (its address is handed to the codec), or a helper called only
// from such places. A call anywhere else would, if the codec raised, longjmp into a frame that
// has returned. The check reads the code as text, with comments and literals blanked out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Source {
    std::string name;
    std::string code;
};

// Comments, string and character literals become spaces; line breaks stay, so offsets still
// give line numbers.
std::string Blanked(const std::string& code)
{
    std::string out = code;
    enum { Code, LineComment, BlockComment, String, Char } state = Code;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        const char next = i + 1 < code.size() ? code[i + 1] : '\0';
        switch (state) {
        case Code:
            if (c == '/' && next == '/')
                state = LineComment;
            else if (c == '/' && next == '*')
                state = BlockComment;
            else if (c == '"')
                state = String;
            else if (c == '\'')
                state = Char;
            if (state == LineComment || state == BlockComment)
                out[i] = ' ';
            break;
        case LineComment:
            if (c == '\n')
                state = Code;
            else
                out[i] = ' ';
            break;
        case BlockComment:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case String:
        case Char:
            if (c == '\\' && i + 1 < code.size()) {
                out[i] = out[i + 1] = ' ';
                ++i;
            } else if ((state == String && c == '"') || (state == Char && c == '\'')) {
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        }
    }
    return out;
}

// The offset of the bracket that closes the one at `open`, or npos.
size_t Closing(const std::string& code, size_t open)
{
    const char opener = code[open];
    const char closer = opener == '(' ? ')' : '}';
    int depth = 0;
    for (size_t i = open; i < code.size(); ++i) {
        if (code[i] == opener)
            ++depth;
        else if (code[i] == closer && --depth == 0)
            return i;
    }
    return std::string::npos;
}

struct Span {
    size_t begin, end;
    bool Holds(size_t at) const { return at >= begin && at < end; }
};

struct Function {
    std::string name;
    size_t head;  // where the name stands in the definition
    Span body;
};

// A name in the code, with what stands right before and after it.
struct Name {
    std::string text;
    size_t at;
    char before;  // the last character before it that is not a space, or '\0'
    char after;   // the first character after it that is not a space, or '\0'
};

struct File {
    std::string name;
    std::string code;           // blanked
    std::vector<Span> guarded;  // the arguments of CodecCall and ProtectCallback
    std::vector<Function> functions;
    std::vector<size_t> codecCalls;
    std::vector<Name> names;
};

std::vector<Name> NamesOf(const std::string& code)
{
    std::vector<Name> names;
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t i = 0; i < code.size();) {
        if (!isWord(code[i]) || (i > 0 && isWord(code[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < code.size() && isWord(code[end]))
            ++end;
        const size_t before = code.find_last_not_of(" \t\n", i == 0 ? 0 : i - 1);
        const size_t after = code.find_first_not_of(" \t\n", end);
        names.push_back({code.substr(i, end - i), i,
                         i == 0 || before == std::string::npos ? '\0' : code[before],
                         after == std::string::npos ? '\0' : code[after]});
        i = end;
    }
    return names;
}

// A function definition is a body whose "{" opens a line, after a head with a name and "(".
std::vector<Function> FunctionsOf(const std::string& code)
{
    static const std::regex name(R"((~?[A-Za-z_]\w*)\s*\()");
    static const std::set<std::string> keywords = {"if",    "for",    "while", "switch",
                                                   "catch", "return", "sizeof"};
    std::vector<Function> found;
    for (size_t at = code.find('{'); at != std::string::npos; at = code.find('{', at + 1)) {
        const size_t lineStart = code.rfind('\n', at) + 1;
        if (code.find_first_not_of(" \t", lineStart) != at)
            continue;
        const size_t headStart =
            lineStart == 0 ? std::string::npos : code.find_last_of(";{}", lineStart - 1);
        const size_t from = headStart == std::string::npos ? 0 : headStart + 1;
        const std::string head = code.substr(from, at - from);
        std::smatch m;
        if (!std::regex_search(head, m, name) || keywords.count(m[1]))
            continue;
        const size_t end = Closing(code, at);
        if (end == std::string::npos)
            continue;
        found.push_back({m[1], from + size_t(m.position(1)), {at, end + 1}});
    }
    return found;
}

File Parse(const Source& source)
{
    File f{source.name, Blanked(source.code), {}, {}, {}, {}};
    f.names = NamesOf(f.code);
    for (const Name& n : f.names) {
        if ((n.text == "CodecCall" || n.text == "ProtectCallback") && n.after == '(') {
            const size_t open = f.code.find('(', n.at);
            const size_t close = Closing(f.code, open);
            f.guarded.push_back({open, close == std::string::npos ? f.code.size() : close});
        }
    }
    // Library functions, the error macros, and calls through the codec's method tables.
    static const std::regex call(
        R"(\bjpeg_\w+\s*\(|\b(ERREXIT|WARNMS|TRACEMS)\w*\s*\(|->\s*(mem|err|src|dest|progress)\s*->\s*\w+\s*\)\s*\()");
    for (std::sregex_iterator it(f.code.begin(), f.code.end(), call), e; it != e; ++it)
        f.codecCalls.push_back(size_t(it->position(0)));
    f.functions = FunctionsOf(f.code);
    return f;
}

int LineOf(const std::string& code, size_t at)
{
    return 1 + int(std::count(code.begin(), code.begin() + at, '\n'));
}

bool Guarded(const File& f, size_t at)
{
    return std::any_of(f.guarded.begin(), f.guarded.end(),
                       [&](const Span& s) { return s.Holds(at); });
}

// The innermost function whose body holds the offset, or nullptr.
const Function* Enclosing(const File& f, size_t at)
{
    const Function* best = nullptr;
    for (const Function& fn : f.functions)
        if (fn.body.Holds(at) && (!best || fn.body.begin > best->body.begin))
            best = &fn;
    return best;
}

// Each libjpeg call that breaks the rule, as "file:line: call (in function)".
std::vector<std::string> RuleBreaks(const std::vector<Source>& sources)
{
    std::vector<File> files;
    for (const Source& s : sources)
        files.push_back(Parse(s));

    std::set<std::string> functions;
    for (const File& f : files)
        for (const Function& fn : f.functions)
            functions.insert(fn.name);

    // Where each function is called: {file, caller or nullptr, guarded}. A name followed by "("
    // outside every body after a type ("void Name(") is a declaration, not a call.
    struct Call {
        const Function* caller;
        bool guarded;
    };
    std::map<std::string, std::vector<Call>> calls;
    std::set<std::string> inside;  // functions that only ever run inside the codec's reach
    for (const File& f : files) {
        for (const Name& n : f.names) {
            if (!functions.count(n.text))
                continue;
            if (n.after != '(') {
                // Its address handed on ("= Name;", "(Name)"): a hook the codec calls back.
                if ((n.before == '=' || n.before == '(' || n.before == ',') &&
                    (n.after == ';' || n.after == ')' || n.after == ','))
                    inside.insert(n.text);
                continue;
            }
            const bool isHead = std::any_of(f.functions.begin(), f.functions.end(),
                                            [&](const Function& fn) { return fn.head == n.at; });
            const Function* caller = Enclosing(f, n.at);
            const bool declaration =
                !caller &&
                (std::isalnum(static_cast<unsigned char>(n.before)) || n.before == '_' ||
                 n.before == '*' || n.before == '&' || n.before == '>' || n.before == ':');
            if (isHead || declaration || (caller && caller->name == n.text))
                continue;
            calls[n.text].push_back({caller, Guarded(f, n.at)});
        }
    }
    // Helpers: every call of them is guarded or made from a function known to run inside.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, sites] : calls) {
            if (inside.count(name))
                continue;
            const bool allInside = std::all_of(sites.begin(), sites.end(), [&](const Call& c) {
                return c.guarded || (c.caller && inside.count(c.caller->name));
            });
            if (allInside) {
                inside.insert(name);
                grew = true;
            }
        }
    }

    std::vector<std::string> breaks;
    for (const File& f : files) {
        for (size_t at : f.codecCalls) {
            if (Guarded(f, at))
                continue;
            const Function* fn = Enclosing(f, at);
            if (fn && inside.count(fn->name))
                continue;
            const size_t lineEnd = f.code.find('\n', at);
            std::string text = f.code.substr(at, lineEnd - at);
            text = text.substr(0, text.find_last_not_of(" \t;") + 1);
            breaks.push_back(f.name + ":" + std::to_string(LineOf(f.code, at)) + ": " + text +
                             (fn ? " (in " + fn->name + ")" : ""));
        }
    }
    return breaks;
}

std::string Listed(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += "\n  " + l;
    return out;
}

TEST(JumpRule, EveryCodecCallInTheBindingIsInsideCodecCallOrACallback)
{
    std::vector<Source> sources;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(PELORANT_SOURCE_DIR) / "jpeg")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sources.push_back({"jpeg/" + entry.path().filename().string(), text.str()});
    }
    ASSERT_GE(sources.size(), 5u) << "the binding's sources are not where the test looks";
    const std::vector<std::string> breaks = RuleBreaks(sources);
    EXPECT_TRUE(breaks.empty()) << "libjpeg calls outside CodecCall/ProtectCallback:"
                                << Listed(breaks);
}

// The check itself, on small made-up sources: {what it shows, code, calls that break the rule}.
struct RuleCase {
    const char* what;
    const char* code;
    size_t breaks;
};

class JumpRuleCheck : public ::testing::TestWithParam<RuleCase> {};

TEST_P(JumpRuleCheck, FindsExactlyTheCallsOutsideTheRule)
{
    const std::vector<std::string> breaks = RuleBreaks({{"made.cpp", GetParam().code}});
    EXPECT_EQ(breaks.size(), GetParam().breaks) << Listed(breaks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JumpRuleCheck,
    ::testing::Values(
        RuleCase{"guarded",
                 "void F(C& c)\n{\n    CodecCall(c, [&] { jpeg_start_decompress(d); });\n}\n", 0},
        RuleCase{"unguarded",
                 "void F(j_decompress_ptr d)\n{\n    bool m = jpeg_has_multiple_scans(d);\n}\n", 1},
        RuleCase{"method table",
                 "void F(j_common_ptr c)\n{\n    (*c->mem->alloc_small)(c, 1, 8);\n}\n", 1},
        RuleCase{"hook",
                 "void Fill(j_decompress_ptr c)\n{\n    ERREXIT(c, 1);\n}\n\nvoid Attach(S* "
                 "s)\n{\n    s->fill = Fill;\n}\n",
                 0},
        RuleCase{"helper called guarded",
                 "void Attach(j_common_ptr c)\n{\n    (*c->mem->alloc_small)(c, 1, 8);\n}\n\n"
                 "void G(C& ctx)\n{\n    CodecCall(ctx, [&] { Attach(c); });\n}\n",
                 0},
        RuleCase{"helper also called unguarded",
                 "void Attach(j_common_ptr c)\n{\n    (*c->mem->alloc_small)(c, 1, 8);\n}\n\n"
                 "void G(C& ctx)\n{\n    CodecCall(ctx, [&] { Attach(c); });\n    Attach(c);\n}\n",
                 1},
        RuleCase{"comment and literal",
                 "void F()\n{\n    // jpeg_read_header(d, TRUE);\n    const char* s = "
                 "\"jpeg_read_header(d)\";\n}\n",
                 0}));

}  // namespace
