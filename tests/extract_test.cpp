// Taking the document out of a model reply, and the two label repairs of the render retry. The
// repairs hand their output to the renderer and store it on the diagram, so their outputs are
// checked byte for byte.
#include "app/drawing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using corvane::extractJSON;
using corvane::fixLabels;
using corvane::stripAllLabels;

// One row of the table: the name is shown through SCOPED_TRACE when the row fails, the reply goes
// to extractJSON, and want is the exact text expected back, with an empty want meaning nothing was
// found.
struct ExtractCase {
  const char* name;
  std::string reply;
  std::string want;
};

// Together the rows fix the order of attempts. A fence tagged exactly lower-case json wins, and
// its trimmed content is returned even when empty or not an object. Otherwise the first fenced
// block of any other tag is used, with everything up to its first line feed dropped, but only if
// its trimmed text starts with a brace. Otherwise the reply is cut from the first opening brace to
// the last closing brace, untrimmed. When nothing matches, the result is empty.
TEST(ExtractJSON, Table) {
  // A small complete document, used as the expected result wherever a whole document sits in a
  // fence or in prose.
  const std::string doc = R"({"schema_version":1,"diagram_type":"workflow","elements":[]})";
  // Worked example for the last way: in "a {"x":1} and then {"y":2} done" the first opening brace
  // is before "x" and the last closing brace follows 2, so the prose between the two objects is
  // kept. When the only closing brace comes before the only opening brace, no range exists and the
  // result is empty.
  const std::vector<ExtractCase> cases = {
      {"json fence inside prose", "Here is the diagram:\n```json\n" + doc + "\n```\nAnything else?", doc},
      {"json fence right after json fence is empty, other ways not tried",
       "look {\"a\":1}\n```json```\n{\"b\":2}", ""},
      {"json fence content is not checked for a brace", "```json\nnot a document\n```\n{\"a\":1}",
       "not a document"},
      {"json fence holding only blanks", "```json\n  \t\n```", ""},
      {"json fence without newline", "```json{\"a\":1}```", "{\"a\":1}"},
      {"json fence wins over an earlier untagged block",
       "```\n{\"first\":1}\n```\n```json\n{\"second\":2}\n```", "{\"second\":2}"},
      {"other tag: way 2", "```javascript\n" + doc + "\n```", doc},
      {"tag line dropped, not left for the outermost braces", "```js\n{\"a\":1}\n```\nmore {x}",
       "{\"a\":1}"},
      {"the fence's whole first line is dropped, even an object on it",
       "```{\"a\":1}\n{\"b\":2}\n```", "{\"b\":2}"},
      {"untagged fence: way 2", "text\n```\n" + doc + "\n```", doc},
      {"upper-case JSON tag is not a json fence", "```JSON\n" + doc + "\n```", doc},
      {"way 2 without a newline after the fence", "```{\"a\":1}```", "{\"a\":1}"},
      {"way 2 block not starting with a brace, nothing else", "```\n[1, 2, 3]\n```", ""},
      {"way 2 block of numbers falls to the outermost braces",
       "see {\"x\":1}\n```\n[1, 2, 3]\n```\n", "{\"x\":1}"},
      {"way 2 result preferred to the outermost braces", "```\n{\"a\":1}\n```\nthen {b}", "{\"a\":1}"},
      {"way 2 looks only at the first block", "```text\nhello\n```\n```\n{\"a\":1}\n```\nand {x}",
       "{\"a\":1}\n```\nand {x}"},
      {"json fence without closing fence: outermost braces",
       "```json\n" + doc + "\nI hope this helps.", doc},
      {"two brace pairs in prose: everything between", "a {\"x\":1} and then {\"y\":2} done",
       "{\"x\":1} and then {\"y\":2}"},
      {"only closing brace before only opening brace", "oops } then {", ""},
      {"no braces, no fences", "I cannot draw that.", ""},
      {"empty reply", "", ""},
      {"braces untrimmed inside", "x{ \n\"a\":1 \n}y", "{ \n\"a\":1 \n}"},
      // White space as Unicode defines it, on both sides: U+3000, U+00A0, U+0085, U+2003, U+205F,
      // U+1680, U+202F, U+2028, U+2029, U+200A, vertical tab, form feed, CR.
      {"unicode white space trimmed",
       "```json\n\u3000\u00a0\u0085\u2003\v\f\r{\"a\":1}\u205f\u1680\u202f\u2028\u2029\u200a\r\n```",
       "{\"a\":1}"},
      {"unicode white space trimmed in way 2 before the brace check",
       "```js\n\u3000\u2000{\"a\":1}\u00a0\n```", "{\"a\":1}"},
      // Not white space: U+FEFF (byte order mark), U+200B (zero width space).
      {"byte order mark is not white space", "```json\n\ufeff{}\u200b\n```", "\ufeff{}\u200b"},
      {"zero width space blocks way 2", "```\n\u200b{\"a\":1}\n```\n}", "{\"a\":1}\n```\n}"},
      // A stray byte is not the first byte of U+00A0, and a lone lead byte of U+3000 is not space.
      {"broken sequences are not white space", "```json\n\xc2{}\xe3\x80\n```", "\xc2{}\xe3\x80"},
      {"lead byte ahead of a real space", "```json\n{}\xe0\xc2\xa0\n```", "{}\xe0"},
  };
  // Each row is checked on its own under its own trace, so one failing row names itself and the
  // remaining rows still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractJSON(c.reply), c.want);
  }
}

// When a RepairCase field holds this null pointer, checkRepairs compares the result against the
// input text itself, which is how a row says the repair must give up.
constexpr const char* kSame = nullptr;  // the output must be the input, byte for byte

// One input run through both repairs; the expected outputs are C strings so that a null kSame can
// mean the input comes back unchanged.
struct RepairCase {
  const char* name;
  std::string in;
  const char* fixed;     // fixLabels, or kSame
  const char* stripped;  // stripAllLabels, or kSame
};

// Both repairs always run on the same input. A null expectation is replaced by the input, so the
// comparison demands identical bytes, not just equal JSON.
void checkRepairs(const std::vector<RepairCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixLabels(c.in), c.fixed ? std::string(c.fixed) : c.in);
    EXPECT_EQ(stripAllLabels(c.in), c.stripped ? std::string(c.stripped) : c.in);
  }
}

// The rows fix the repair rules for the objects in the top-level "connections" array. fixLabels
// touches only objects that have a label member, whatever its value. If fromSide is exactly the
// string "right" or "left" and labelDy is absent, it adds labelDy -50. Otherwise, if labelDx is
// absent, it adds labelDx -70. stripAllLabels removes label, labelDx and labelDy from every such
// object. Array elements that are not objects, and labels outside the array, are left alone.
TEST(LabelRepair, ConnectionRules) {
  // Worked example: {"label":"a","fromSide":"right"} has a label, a horizontal side and no
  // labelDy, so it gains labelDy -50. The same object with "Right" is not horizontal and gains
  // labelDx -70 instead. Every output lists fromSide before label because members come out sorted.
  checkRepairs({
      {"right gains labelDy", R"({"connections":[{"label":"a","fromSide":"right"}]})",
       R"({"connections":[{"fromSide":"right","label":"a","labelDy":-50}]})",
       R"({"connections":[{"fromSide":"right"}]})"},
      {"left gains labelDy", R"({"connections":[{"fromSide":"left","label":"a"}]})",
       R"({"connections":[{"fromSide":"left","label":"a","labelDy":-50}]})",
       R"({"connections":[{"fromSide":"left"}]})"},
      {"bottom gains labelDx", R"({"connections":[{"fromSide":"bottom","label":"a"}]})",
       R"({"connections":[{"fromSide":"bottom","label":"a","labelDx":-70}]})",
       R"({"connections":[{"fromSide":"bottom"}]})"},
      {"no fromSide gains labelDx", R"({"connections":[{"label":"a","from":"x","to":"y"}]})",
       R"({"connections":[{"from":"x","label":"a","labelDx":-70,"to":"y"}]})",
       R"({"connections":[{"from":"x","to":"y"}]})"},
      {"letter case of fromSide matters", R"({"connections":[{"label":"a","fromSide":"Right"}]})",
       R"({"connections":[{"fromSide":"Right","label":"a","labelDx":-70}]})",
       R"({"connections":[{"fromSide":"Right"}]})"},
      {"fromSide that is not a string", R"({"connections":[{"label":"a","fromSide":["right"]}]})",
       R"({"connections":[{"fromSide":["right"],"label":"a","labelDx":-70}]})",
       R"({"connections":[{"fromSide":["right"]}]})"},
      {"unlabelled connection left alone by the repair, offsets stripped",
       R"({"connections":[{"from":"a","labelDx":5,"fromSide":"right"}]})",
       R"({"connections":[{"from":"a","fromSide":"right","labelDx":5}]})",
       R"({"connections":[{"from":"a","fromSide":"right"}]})"},
      {"existing labelDy kept, nothing gained",
       R"({"connections":[{"label":"x","fromSide":"left","labelDy":12}]})",
       R"({"connections":[{"fromSide":"left","label":"x","labelDy":12}]})",
       R"({"connections":[{"fromSide":"left"}]})"},
      {"horizontal with labelDx gets only labelDy",
       R"({"connections":[{"label":"x","fromSide":"right","labelDx":3}]})",
       R"({"connections":[{"fromSide":"right","label":"x","labelDx":3,"labelDy":-50}]})",
       R"({"connections":[{"fromSide":"right"}]})"},
      {"vertical with labelDy still gets labelDx",
       R"({"connections":[{"label":"x","fromSide":"top","labelDy":-40}]})",
       R"({"connections":[{"fromSide":"top","label":"x","labelDx":-70,"labelDy":-40}]})",
       R"({"connections":[{"fromSide":"top"}]})"},
      {"existing null offset untouched", R"({"connections":[{"label":"x","labelDx":null}]})",
       R"({"connections":[{"label":"x","labelDx":null}]})", R"({"connections":[{}]})"},
      {"null and empty labels count", R"({"connections":[{"label":null},{"label":""}]})",
       R"({"connections":[{"label":null,"labelDx":-70},{"label":"","labelDx":-70}]})",
       R"({"connections":[{},{}]})"},
      {"elements that are not objects stay as they are",
       R"({"connections":[1,"s",null,true,[{"label":"x"}],{"label":"y"}]})",
       R"({"connections":[1,"s",null,true,[{"label":"x"}],{"label":"y","labelDx":-70}]})",
       R"({"connections":[1,"s",null,true,[{"label":"x"}],{}]})"},
      {"labels elsewhere are not connections",
       R"({"elements":[{"label":"a"}],"connections":[],"label":"t"})",
       R"({"connections":[],"elements":[{"label":"a"}],"label":"t"})",
       R"({"connections":[],"elements":[{"label":"a"}],"label":"t"})"},
      {"later duplicate member wins before the rule is applied",
       R"({"connections":[{"label":"a","fromSide":"left","label":"b","fromSide":"top"}]})",
       R"({"connections":[{"fromSide":"top","label":"b","labelDx":-70}]})",
       R"({"connections":[{"fromSide":"top"}]})"},
      {"later duplicate connections wins", R"({"connections":5,"connections":[{"label":"a"}]})",
       R"({"connections":[{"label":"a","labelDx":-70}]})", R"({"connections":[{}]})"},
      {"later duplicate connections is not an array",
       R"({"connections":[{"label":"a"}],"connections":5})", kSame, kSame},
  });
}

// Both repairs return the text untouched unless it decodes to one JSON object with an array
// "connections" member. This covers other top-level values, trailing text, comments, trailing
// commas, single quotes, NaN, numbers beyond double range and stray bytes outside strings. The
// indented row shows that even a valid object without that array keeps its own formatting and
// member order.
TEST(LabelRepair, UnchangedWhenNotRepairable) {
  checkRepairs({
      {"not JSON", "not json at all", kSame, kSame},
      {"empty text", "", kSame, kSame},
      {"top-level array", R"([{"connections":[{"label":"a"}]}])", kSame, kSame},
      {"top-level string", R"("{\"connections\":[]}")", kSame, kSame},
      {"top-level number", "42", kSame, kSame},
      {"top-level boolean", "true", kSame, kSame},
      {"top-level null", "null", kSame, kSame},
      {"text after the object", "{\"connections\":[{\"label\":\"a\"}]} and more", kSame, kSame},
      {"two objects", R"({"connections":[]}{"a":1})", kSame, kSame},
      {"indented object without connections, members out of order",
       "{\n  \"b\": 1,\n  \"a\": [ 2.50 ]\n}\n", kSame, kSame},
      {"connections is an object", R"({"connections":{"label":"x"}})", kSame, kSame},
      {"connections is null", R"({ "connections": null, "b": 1.0 })", kSame, kSame},
      {"connections member name in another case", R"({"Connections":[{"label":"a"}]})", kSame, kSame},
      {"trailing comma", R"({"connections":[{"label":"a"}],})", kSame, kSame},
      {"comment", "{\"connections\":[] /* no */}", kSame, kSame},
      {"single quotes", "{'connections':[]}", kSame, kSame},
      {"number beyond double range", R"({"connections":[{"label":"a"}],"w":1e400})", kSame, kSame},
      {"NaN", R"({"connections":[],"w":NaN})", kSame, kSame},
      {"unterminated", R"({"connections":[{"label":"a"})", kSame, kSame},
      {"stray byte outside any string", "{\"connections\":[]\xff}", kSame, kSame},
  });
}

// A repairable document is re-encoded even when no member changes. The output is compact, the
// members of every object at every depth are sorted by their UTF-8 bytes, array order is kept and
// numbers take their shortest form. So output that differs from the input does not by itself mean
// a label was repaired.
TEST(LabelRepair, ReencodedFormWithoutAnyChange) {
  // Byte order worked through: the empty name comes first, then "B" (0x42), "Z" (0x5A), "_" (0x5F)
  // and "a" (0x61). "aa" follows "a" because "a" is its prefix. "é" starts with byte 0xC3 and
  // sorts after every ASCII name.
  checkRepairs({
      {"indented, out of order, no labels: compact and sorted at every depth",
       "{\n  \"schema_version\": 1,\n  \"diagram_type\": \"architecture\",\n  \"title\": \"T\",\n"
       "  \"elements\": [\n    { \"id\": \"b\", \"x\": 2.50, \"type\": \"backend\" },\n"
       "    { \"type\": \"database\", \"id\": \"a\", \"x\": 1.0 }\n  ],\n"
       "  \"connections\": [\n    { \"to\": \"a\", \"from\": \"b\" }\n  ],\n"
       "  \"meta\": { \"z\": { \"y\": true, \"x\": [ { \"d\": null, \"c\": \"\" } ] } }\n}\n",
       R"({"connections":[{"from":"b","to":"a"}],"diagram_type":"architecture","elements":[{"id":"b","type":"backend","x":2.5},{"id":"a","type":"database","x":1}],"meta":{"z":{"x":[{"c":"","d":null}],"y":true}},"schema_version":1,"title":"T"})",
       R"({"connections":[{"from":"b","to":"a"}],"diagram_type":"architecture","elements":[{"id":"b","type":"backend","x":2.5},{"id":"a","type":"database","x":1}],"meta":{"z":{"x":[{"c":"","d":null}],"y":true}},"schema_version":1,"title":"T"})"},
      {"white space around the object", " \r\n\t{ \"connections\" : [ ] }\n\n ", R"({"connections":[]})",
       R"({"connections":[]})"},
      {"members sorted by bytes, not by letter",
       R"({"connections":[],"b":1,"a":2,"B":3,"_":4,"é":5,"Z":6,"aa":7,"":8})",
       R"({"":8,"B":3,"Z":6,"_":4,"a":2,"aa":7,"b":1,"connections":[],"é":5})",
       R"({"":8,"B":3,"Z":6,"_":4,"a":2,"aa":7,"b":1,"connections":[],"é":5})"},
      {"empty containers", R"({"connections":[], "e":{}, "f":[[]]})",
       R"({"connections":[],"e":{},"f":[[]]})", R"({"connections":[],"e":{},"f":[[]]})"},
  });
}

// Each number is read into a double and written back in the shortest form that reads back as the
// same double, so digits beyond double precision are lost. For example, 9007199254740993 is 2^53 +
// 1, which a double cannot hold, so it comes out as 9007199254740992. Exponent form starts at 1e21
// and at 1e-7, while 1e20 and 0.000001 are written out in full.
TEST(LabelRepair, NumbersGoThroughDouble) {
  struct NumberCase { const char* in; const char* out; };
  const std::vector<NumberCase> cases = {
      {"2.50", "2.5"},
      {"1.0", "1"},
      {"-50", "-50"},
      {"0", "0"},
      {"-0.0", "-0"},
      {"100", "100"},
      {"0.1", "0.1"},
      {"1e2", "100"},
      {"1E21", "1e+21"},
      {"1e21", "1e+21"},
      {"1000000000000000000000", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"999999999999999900000", "999999999999999900000"},
      {"0.000001", "0.000001"},
      {"1e-6", "0.000001"},
      {"1e-7", "1e-7"},
      {"0.00000099", "9.9e-7"},
      {"-1.5E-7", "-1.5e-7"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"123456789012345678901234", "1.2345678901234569e+23"},
      {"9007199254740993", "9007199254740992"},
      {"18446744073709551615", "18446744073709552000"},
      {"-9223372036854775808", "-9223372036854776000"},
      {"12345678901234567890", "12345678901234567000"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Each number sits in a labelled connection, so both repairs must re-encode it. fixLabels also
    // inserts labelDx -70, which sorts between label and w.
    std::string in = std::string(R"({"connections":[{"label":"a","w":)") + c.in + "}]}";
    EXPECT_EQ(fixLabels(in), std::string(R"({"connections":[{"label":"a","labelDx":-70,"w":)") + c.out + "}]}");
    EXPECT_EQ(stripAllLabels(in), std::string(R"({"connections":[{"w":)") + c.out + "}]}");
  }
}

TEST(LabelRepair, StringsInWriterForm) {
  checkRepairs({
      {"escapes of the writer",
       "{\"connections\":[],\"s\":\"q\\\" b\\\\ \\/ \\b\\f\\n\\r\\t \\u0001\\u001f\\u007f <>& \\u003c\"}",
       "{\"connections\":[],\"s\":\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \\u003c\\u003e\\u0026 \\u003c\"}",
       "{\"connections\":[],\"s\":\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \\u003c\\u003e\\u0026 \\u003c\"}"},
      {"line and paragraph separators, raw or escaped",
       "{\"connections\":[],\"s\":\"\u2028\u2029\\u2028\\u2029\"}",
       R"({"connections":[],"s":"\u2028\u2029\u2028\u2029"})",
       R"({"connections":[],"s":"\u2028\u2029\u2028\u2029"})"},
      {"other characters written as themselves",
       "{\"connections\":[{\"label\":\"调用\\u4e2d\\ud83d\\ude00\"}],\"名\":\"é\"}",
       "{\"connections\":[{\"label\":\"调用中\U0001F600\",\"labelDx\":-70}],\"名\":\"é\"}",
       "{\"connections\":[{}],\"名\":\"é\"}"},
      {"escaped names are decoded, then sorted",
       R"({"connections":[],"\u0062":1,"a":2})", R"({"a":2,"b":1,"connections":[]})",
       R"({"a":2,"b":1,"connections":[]})"},
  });
}

TEST(LabelRepair, StrayBytesBecomeEscapedReplacement) {
  checkRepairs({
      {"stray bytes in a value, one escape per byte",
       "{\"connections\":[{\"label\":\"a\xff\xfe\"}],\"n\":\"b\xc3\"}",
       R"({"connections":[{"label":"a\ufffd\ufffd","labelDx":-70}],"n":"b\ufffd"})",
       R"({"connections":[{}],"n":"b\ufffd"})"},
      {"stray byte in a member name", "{\"connections\":[],\"k\xe2\x80\":1}",
       R"({"connections":[],"k\ufffd\ufffd":1})", R"({"connections":[],"k\ufffd\ufffd":1})"},
      {"surrogate and overlong forms are stray", "{\"connections\":[],\"s\":\"\xed\xa0\x80\xc0\xaf\"}",
       R"({"connections":[],"s":"\ufffd\ufffd\ufffd\ufffd\ufffd"})",
       R"({"connections":[],"s":"\ufffd\ufffd\ufffd\ufffd\ufffd"})"},
      {"a real replacement character stays a character",
       "{\"connections\":[],\"s\":\"\xef\xbf\xbd\\ufffd\xff\"}",
       "{\"connections\":[],\"s\":\"\xef\xbf\xbd\xef\xbf\xbd\\ufffd\"}",
       "{\"connections\":[],\"s\":\"\xef\xbf\xbd\xef\xbf\xbd\\ufffd\"}"},
      {"noncharacters of the text are kept apart from stray bytes",
       "{\"connections\":[],\"s\":\"\\uFDD0\xef\xb7\x91\xff\"}",
       "{\"connections\":[],\"s\":\"\xef\xb7\x90\xef\xb7\x91\\ufffd\"}",
       "{\"connections\":[],\"s\":\"\xef\xb7\x90\xef\xb7\x91\\ufffd\"}"},
  });
}

TEST(LabelRepair, StrayBytesWhenEveryStandInIsTaken) {
  // The text itself holds all 32 noncharacters U+FDD0..U+FDEF, so stray bytes can no longer be told
  // apart from a real U+FFFD: they are then written as that character.
  std::string escapes, raw;
  for (unsigned cp = 0xFDD0; cp <= 0xFDEF; ++cp) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", cp);
    escapes += buf;
    // Three-byte UTF-8 worked for U+FDD0: 0xE0|0xF is 0xEF, 0x80|(0x3F7&0x3F) is 0xB7 and
    // 0x80|0x10 is 0x90. That gives EF B7 90, the same bytes as the noncharacter row of the
    // previous test.
    raw += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  }
  // The lone 0xFF after all 32 escapes is the only stray byte in the text.
  std::string in = "{\"connections\":[],\"s\":\"" + escapes + "\xff\"}";
  EXPECT_EQ(stripAllLabels(in), "{\"connections\":[],\"s\":\"" + raw + "\xef\xbf\xbd\"}");
}

// For example, nested(3) is "[[[1]]]": depth opening brackets, the value 1, then as many closing
// brackets.
std::string nested(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

TEST(LabelRepair, DeepNestingIsLeftAlone) {
  // Ordinary nesting is re-encoded...
  std::string shallow = "{ \"connections\": [{\"label\":\"a\"}], \"deep\": " + nested(100) + " }";
  EXPECT_EQ(fixLabels(shallow), R"({"connections":[{"label":"a","labelDx":-70}],"deep":)" + nested(100) + "}");
  // ...but a reply nested far beyond any document is not decoded at all, so it cannot exhaust a
  // worker thread's stack.
  std::string deep = "{\"connections\":[{\"label\":\"a\"}],\"deep\":" + nested(200000) + "}";
  EXPECT_EQ(fixLabels(deep), deep);
  EXPECT_EQ(stripAllLabels(deep), deep);
  // The limit is 256 levels, the document's own object included.
  for (size_t inner : {255u, 256u}) {
    // The object itself counts as one level, so 255 inner arrays make 256 levels and are still
    // decoded and compacted. 256 inner arrays make 257, and that text comes back exactly as given,
    // spaces included.
    std::string at = "{ \"connections\": [], \"deep\": " + nested(inner) + " }";
    std::string decoded = "{\"connections\":[],\"deep\":" + nested(inner) + "}";
    // Streaming inner into the failure message names the depth that failed.
    EXPECT_EQ(stripAllLabels(at), inner == 255 ? decoded : at) << inner;
  }
  // Brackets inside strings are not nesting.
  std::string quoted = "{\"connections\":[],\"s\":\"" + std::string(5000, '[') + "\\\"{\"}";
  // The escaped quote and the brace after it are still string content, so the depth check must
  // follow escapes to find where the string ends.
  EXPECT_EQ(stripAllLabels(quoted), "{\"connections\":[],\"s\":\"" + std::string(5000, '[') + "\\\"{\"}");
}

// Stripping removes label, labelDx and labelDy whether fixLabels added them or they were there
// before, so stripping a repaired document gives the same bytes as stripping the original. The
// second check pins down what that common result is.
TEST(LabelRepair, StrippingTheRepairEqualsStrippingTheOriginal) {
  const std::string js =
      R"({"connections":[{"label":"a","fromSide":"right"},{"label":"b","fromSide":"bottom","labelDx":9},{"from":"x"}],"title":"t"})";
  EXPECT_EQ(stripAllLabels(fixLabels(js)), stripAllLabels(js));
  EXPECT_EQ(stripAllLabels(js), R"({"connections":[{"fromSide":"right"},{"fromSide":"bottom"},{"from":"x"}],"title":"t"})");
}

}  // namespace
