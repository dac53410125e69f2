/*
 * Tests the XML layer that the language files go through. It covers a lenient line-oriented
 * reader, entity escaping in both directions, and the writer's declaration, indentation and
 * wrapping. It also covers backslash path lookup, the tag and attribute tree with its parent
 * links, depth and size limits, typed attribute values, and encodings chosen by byte order mark.
 * Most checks render a tree with Dump into one compact name[attr=value]{children} string, so a
 * whole structure is a single expected literal. A load that throws leaves the document empty,
 * while a missing file returns false and keeps the current tree.
 */
#include "ui/XMMF.h"

#include "base/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrova;

namespace {

// name[attr=value,...]{children} for the whole tree, so a table can state a structure.
std::string Dump(const TxmlTEGList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const TxmlTEG& t = *list.GetItem(i);
        if (i) out += ' ';
        // The reader keeps a slash written right after a name as part of the name, so <a/> dumps
        // as a/ while <b /> dumps as b.
        out += t.Name();
        if (t.Params().Count()) {
            out += '[';
            for (int j = 0; j < t.Params().Count(); ++j)
                out += (j ? "," : "") + t.Params().GetItem(j)->Name() + "=" + t.Params().GetItem(j)->Value();
            out += ']';
        }
        if (t.SubTEGs().Count()) out += "{" + Dump(t.SubTEGs()) + "}";
    }
    return out;
}

// Loads the lines into a fresh document and dumps its top-level list.
std::string Parse(const std::vector<std::string>& lines) {
    TXmlObject xml;
    xml.LoadFromStrings(lines);
    return Dump(xml.TEGs());
}

// SaveToStrings appends to the vector it is given, as the text-form test shows, so this starts
// from an empty one.
std::vector<std::string> Save(TXmlObject& xml) {
    std::vector<std::string> lines;
    xml.SaveToStrings(lines);
    return lines;
}

// Binary mode stops any line-end translation from altering the bytes, and the temporary stream
// flushes and closes at the end of the statement.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ParseCase {
    const char* what;
    std::vector<std::string> lines;
    const char* expected;
};

class XmlLeniency : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XmlLeniency, BuildsExpectedTree) {
    EXPECT_EQ(Parse(GetParam().lines), GetParam().expected) << GetParam().what;
}

// The same lines as one text, with every kind of line break, read the same.
TEST_P(XmlLeniency, BuildsTheSameTreeFromOneText) {
    // Cycling the three break kinds means any case with three or more lines mixes CRLF, LF and CR
    // in one text, and every line, the last included, ends with a break.
    const char* const breaks[] = {"\r\n", "\n", "\r"};
    std::string text;
    for (std::size_t i = 0; i < GetParam().lines.size(); ++i)
        text += GetParam().lines[i] + breaks[i % 3];
    TXmlObject xml;
    xml.LoadFromText(text);
    EXPECT_EQ(Dump(xml.TEGs()), GetParam().expected) << GetParam().what;
}

// Attribute names match without regard to case, but closing tags match case exactly. A closing tag
// whose name is not open pops everything back to the top level. Malformed attributes are dropped,
// and text between tags is discarded.
INSTANTIATE_TEST_SUITE_P(
    Reader, XmlLeniency,
    ::testing::Values(
        ParseCase{"root with empty tag, comment and explicitly closed tag",
                  {"<root>", "  <a x=' one ' />", "  <!-- <b y=\"2\"/> -->",
                   "  <c v=\"&lt;&amp;&gt;\">text</c>", "</root>"},
                  "root{a[x=one] c[v=<&>]}"},
        ParseCase{"declaration is a top-level tag with two attributes",
                  {R"(<?xml version="1.0" encoding="UTF-8"?>)", "<Lang/>"},
                  "?xml[version=1.0,encoding=UTF-8] Lang/"},
        ParseCase{"closing tag compares case exactly: a name not open closes everything",
                  {"<Lang><ResourceStrings>", "<RS1 Value=\"a\" />", "</resourcestrings>", "<Next />"},
                  "Lang{ResourceStrings{RS1[Value=a]}} Next"},
        ParseCase{"closing tag closes every open tag inside it", {"<a><b><c></a><d />"}, "a{b{c}} d"},
        ParseCase{"unmatched closing tag moves to the top level", {"<a><b></zz><c />"}, "a{b} c"},
        ParseCase{"attribute without = standing last is dropped", {"<a x=\"1\" flag><b/></a>"}, "a[x=1]{b/}"},
        ParseCase{"attribute with == is dropped, decoding goes on", {"<a x==\"1\" y=2 />"}, "a"},
        ParseCase{"unterminated quoted value runs to the end of its tag",
                  {"<a x=\"abc />", "<b />"},
                  "a[x=abc /]{b}"},
        ParseCase{
            "repeated attribute keeps its first place and last value", {"<a x=1 y=2 X=3 />"}, "a[x=3,y=2]"},
        ParseCase{
            "unquoted values stop at blank, / and ?", {"<a x=1/>", "<b y=2 z=/ />"}, "a[x=1] b[y=2,z=/]"},
        ParseCase{
            "a tag spanning several lines is joined", {"<a", "   x=\"1\"", "   y=\"2\" />"}, "a[x=1,y=2]"},
        ParseCase{"element text and stray > are dropped", {"text > more <a>inner</a> tail"}, "a"},
        ParseCase{"empty and whitespace tags are ignored", {"<>< ><a/>"}, "a/"}));

// Each reference is decoded only once, so &amp;lt; becomes &lt; and not <. Two surrogate
// references combine into one four-byte UTF-8 character. Unknown names, a bare & and a numeric
// reference with no ; pass through unchanged. An empty, malformed or too large numeric reference
// throws; &#65536; is one past 0xFFFF.
TEST(XmlEscaping, UnescapesEachReferenceOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&#13;&#10;", "\r\n"},
        {"&#x41;&#66;", "AB"},
        {"&nbsp;a b&nbsp;", " a b "},
        {"&quot;&apos;", "\"'"},
        {"&unknown; & &#12", "&unknown; & &#12"},
        {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},
        {"&#x0436;", "\xD0\xB6"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(XMLStringToString(in), out) << in;
    for (const char* bad : {"&#;", "&#x;", "&#12a;", "&#65536;", "&#99999999999999999999;"})
        EXPECT_THROW(XMLStringToString(bad), EXmlError) << bad;
}

// With the second argument true, every non-ASCII character and 0x7F become four-digit hex
// references while tab stays. Blanks at either end become &nbsp; so they survive reading, and CR
// LF become numeric references. StringToXMLString writes a character beyond 16 bits as two
// surrogate references, and each text round-trips.
TEST(XmlEscaping, EscapesForTextAndAsciiOutput) {
    EXPECT_EQ(StringToXMLStringEx(" a b ", false), "&nbsp;a b&nbsp;");
    EXPECT_EQ(StringToXMLStringEx("<&>\"'", false), "&lt;&amp;&gt;&quot;&apos;");
    EXPECT_EQ(StringToXMLStringEx("a\r\nb", false), "a&#13;&#10;b");
    EXPECT_EQ(StringToXMLStringEx("\xD0\x96", false), "\xD0\x96");
    EXPECT_EQ(StringToXMLStringEx("\xD0\x96\x7F\t", true), "&#x0416;&#x007F;\t");
    EXPECT_EQ(StringToXMLString("\xF0\x9F\x98\x80"), "&#xD83D;&#xDE00;");
    for (const char* text : {"\xF0\x9F\x98\x80 x", "a\r\nb", " lead", "trail "})
        EXPECT_EQ(XMLStringToString(StringToXMLString(text)), text);
}

// After a replacement the search resumes past the inserted text, so replacing X with XX
// terminates, and an empty pattern changes nothing. SupString pads on the left with the given
// character up to the width.
TEST(XmlRoutines, ReplaceResumesAfterInsertedText) {
    EXPECT_EQ(ReplaceByPatternEx("aXbX", "X", "XX"), "aXXbXX");
    EXPECT_EQ(ReplaceByPatternEx("abc", "", "z"), "abc");
    EXPECT_EQ(ReplaceByPatternEx("aaa", "a", ""), "");
    EXPECT_EQ(SupString("7", 3, '0'), "007");
    EXPECT_EQ(Space(3), "   ");
    EXPECT_EQ(GetParTypeSize(1), 2u);
    EXPECT_EQ(GetParTypeSize(3), 8u);
    EXPECT_EQ(GetParTypeSize(32), 1u);
}

// The writer puts a UTF-8 declaration first, indents a child tag three blanks, drops element text,
// and writes leading and trailing blanks as &nbsp;. Reading the output back shows the declaration
// as a top-level ?xml tag, and RootTEG still finds root after it.
TEST(XmlWriter, RoundTripKeepsAttributesAndNesting) {
    TXmlObject xml;
    xml.LoadFromStrings({"<root a=\" both \" b=\"in ner\">text<c d=\"&#13;&#10;\" /></root>"});
    const auto lines = Save(xml);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"(<?xml version="1.0" encoding="UTF-8"?>)");
    EXPECT_EQ(lines[1], R"(<root a="&nbsp;both&nbsp;" b="in ner">)");
    EXPECT_EQ(lines[2], R"(   <c d="&#13;&#10;" />)");
    EXPECT_EQ(lines[3], "</root>");
    TXmlObject back;
    back.LoadFromStrings(lines);
    EXPECT_EQ(Dump(back.TEGs()), "?xml[version=1.0,encoding=UTF-8] root[a= both ,b=in ner]{c[d=\r\n]}");
    EXPECT_EQ(back.RootTEG()->Name(), "root");
}

// A declaration that was loaded is written back as it was, in place of the default one. A document
// with no tags still gets the default declaration line.
TEST(XmlWriter, DeclarationWrittenOnce) {
    TXmlObject xml;
    xml.LoadFromStrings({R"(<?xml version="1.0"?><a/>)"});
    auto lines = Save(xml);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"(<?xml version="1.0"?>)");
    TXmlObject empty;
    EXPECT_EQ(Save(empty), std::vector<std::string>{R"(<?xml version="1.0" encoding="UTF-8"?>)"});
}

// SaveToText is the SaveToStrings lines each followed by \n, and it clears Modified. Reading that
// text and saving again gives the same text, whether or not the source had a declaration.
TEST(XmlWriter, TextFormIsTheLinesEachEndedAndReadsBack) {
    TXmlObject xml;
    xml.LoadFromStrings({R"(<?xml version="1.0"?><Lang Code="English"><RS1 Value="a&lt;b" /></Lang>)"});
    TXmlObject undeclared;
    undeclared.LoadFromStrings({"<a x='1'><b/></a>"});
    for (TXmlObject* doc : {&xml, &undeclared}) {
        std::vector<std::string> lines{"kept"};
        doc->SaveToStrings(lines);
        ASSERT_EQ(lines.front(), "kept") << "lines are appended";
        std::string joined;
        for (std::size_t i = 1; i < lines.size(); ++i)
            joined += lines[i] + "\n";
        doc->SetModified(true);
        EXPECT_EQ(doc->SaveToText(), joined);
        EXPECT_FALSE(doc->Modified());
        TXmlObject back;
        back.LoadFromText(joined);
        EXPECT_EQ(back.SaveToText(), joined);
    }
}

// Twelve 40-character values cannot fit one line, so the writer moves attributes onto continuation
// lines indented four blanks, keeping each line under 256. Reading back joins them into the same
// tag.
TEST(XmlWriter, LongAttributeListsWrapAndReadBack) {
    TXmlObject xml;
    TxmlTEG* teg = xml.TEGs().AddTEG("Form");
    for (int i = 0; i < 12; ++i)
        teg->AddParam("Attr" + std::to_string(i), std::string(40, char('a' + i)));
    teg->SubTEGs().AddTEG("Child");
    const auto lines = Save(xml);
    EXPECT_GT(lines.size(), 4u);
    for (const auto& line : lines)
        EXPECT_LT(line.size(), 256u);
    EXPECT_EQ(lines[2].substr(0, 4), "    ");
    TXmlObject back;
    back.LoadFromStrings(lines);
    EXPECT_EQ(Dump(back.TEGs()), "?xml[version=1.0,encoding=UTF-8] " + Dump(xml.TEGs()));
}

TEST(XmlWriter, LinesWrapByTheirLengthInUtf16Units) {
    const auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    struct Case {
        const char* what;
        std::string value;
        std::size_t onFirstLine; // of the tag's eight attributes
    };
    // An attribute joins the line while both together stay under 256 units, the blank
    // between them not counted; "<Form" takes 5.
    const Case cases[] = {
        {"ASCII: 65 units each", std::string(60, 'x'), 3},
        {"two-byte letters: 65 units in 125 bytes", repeat("\xD0\x96", 60), 3},
        {"surrogate pairs: 65 units in 125 bytes", repeat("\xF0\x9F\x98\x80", 30), 3},
        {"cut sequences: one unit each, 35 in 65 bytes", repeat("\xE2\x82", 30), 6},
    };
    // For ASCII, "<Form" counts 5 and each A0="..." counts 2 + 1 + 2 + 60 = 65. That gives 5 + 65
    // * 3 = 200 on the first line, while a fourth attribute would reach 265.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXmlObject xml;
        TxmlTEG* teg = xml.TEGs().AddTEG("Form");
        for (int i = 0; i < 8; ++i)
            teg->AddParam("A" + std::to_string(i), c.value);
        const auto lines = Save(xml);
        ASSERT_GE(lines.size(), 3u);
        std::size_t attributes = 0;
        for (std::size_t at = lines[1].find("=\""); at != std::string::npos;
             at = lines[1].find("=\"", at + 1))
            ++attributes;
        EXPECT_EQ(attributes, c.onFirstLine);
        // The first attribute moved down follows the four-blank continuation indent and is
        // numbered by how many stayed on the first line.
        EXPECT_EQ(lines[2].substr(0, 6), "    A" + std::to_string(c.onFirstLine));
    }
}

// Paths are separated by backslashes and match names without regard to case. A leading or doubled
// backslash is skipped, but a trailing one or an empty path finds nothing. With the create flag,
// missing tags are appended along the path. ParamByPath reads the last segment as an attribute
// name, so a path with only one segment gives nullptr.
TEST(XmlPaths, LookupAndCreate) {
    TXmlObject xml;
    xml.LoadFromStrings({"<Lang><ResourceStrings><RS1 Value='x'/></ResourceStrings></Lang>"});
    EXPECT_EQ(xml.TegByPath("lang\\resourcestrings\\rs1")->Name(), "RS1");
    EXPECT_EQ(xml.TegByPath("\\Lang\\\\ResourceStrings")->Name(), "ResourceStrings");
    EXPECT_EQ(xml.TegByPath("Lang\\Missing\\RS1"), nullptr);
    EXPECT_EQ(xml.TegByPath("Lang\\"), nullptr);
    EXPECT_EQ(xml.TegByPath(""), nullptr);
    EXPECT_EQ(xml.ParamByPath("Lang\\ResourceStrings\\RS1\\value")->Value(), "x");
    EXPECT_EQ(xml.ParamByPath("Lang"), nullptr);
    TxmlTEG* made = xml.TegByPath("Lang\\Missing\\Deep", true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ParentTEG()->Name(), "Missing");
    xml.ParamByPath("Lang\\Form\\Caption", true)->SetValue("Hi");
    EXPECT_EQ(Dump(xml.TEGs()), "Lang{ResourceStrings{RS1[Value=x]} Missing{Deep} Form[Caption=Hi]}");
}

// Assign copies the whole tree, so clearing the source leaves the copy intact, and it marks the
// copy modified. Insert takes ownership of a detached tag and links its subtree to this document,
// as ParentXml shows. Swapping an index with itself reports true.
TEST(XmlModel, AssignCopiesDeeplyAndInsertMovesTrees) {
    TXmlObject a;
    a.LoadFromStrings({"<r><s k='1'><t/></s></r>"});
    TXmlObject b;
    b.Assign(a);
    EXPECT_TRUE(b.Modified());
    a.Clear();
    EXPECT_EQ(Dump(b.TEGs()), "r{s[k=1]{t/}}");
    auto moved = std::make_unique<TxmlTEG>(nullptr, "m");
    moved->SubTEGs().AddTEG("n");
    b.RootTEG()->SubTEGs().Insert(0, std::move(moved));
    EXPECT_EQ(Dump(b.TEGs()), "r{m{n} s[k=1]{t/}}");
    EXPECT_EQ(b.TegByPath("r\\m\\n")->ParentXml(), &b);
    b.RootTEG()->SubTEGs().DeleteObject(0);
    EXPECT_TRUE(b.RootTEG()->SubTEGs().Swap(0, 0));
    EXPECT_EQ(Dump(b.TEGs()), "r{s[k=1]{t/}}");
}

// Every tag below list names that list as its parent, its own sub-list names it, and all
// name the document.
void ExpectLinked(const TxmlTEGList& list, const TXmlObject& xml) {
    for (int i = 0; i < list.Count(); ++i) {
        const TxmlTEG& t = *list.GetItem(i);
        EXPECT_EQ(t.Parent(), &list) << t.Name();
        EXPECT_EQ(t.ParentTEG(), list.ParentTEG()) << t.Name();
        EXPECT_EQ(t.SubTEGs().ParentTEG(), &t) << t.Name();
        EXPECT_EQ(t.ParentXml(), &xml) << t.Name();
        ExpectLinked(t.SubTEGs(), xml);
    }
}

// Inserting, sorting, swapping, deleting and growing by a hundred tags must each leave every tag's
// list, parent tag and document link pointing at its owner. Assign must rebuild those links for
// the copy.
TEST(XmlModel, TagsStayLinkedAsTheirListsGrowAndAreReordered) {
    TXmlObject xml;
    xml.LoadFromText("<r><c5><g5 /></c5><c3><g3 a='1' /></c3><c1 /><c4><g4><h4 /></g4></c4><c2 /></r>");
    TxmlTEGList& list = xml.RootTEG()->SubTEGs();
    list.InsertTeg(2, "c0")->SubTEGs().AddTEG("g0");
    ExpectLinked(xml.TEGs(), xml);
    list.Sort([](const TxmlTEG& a, const TxmlTEG& b) { return a.Name() < b.Name(); });
    EXPECT_EQ(Dump(xml.TEGs()), "r{c0{g0} c1 c2 c3{g3[a=1]} c4{g4{h4}} c5{g5}}");
    ExpectLinked(xml.TEGs(), xml);
    list.Swap(0, 4);
    list.DeleteObject(1);
    EXPECT_EQ(Dump(xml.TEGs()), "r{c4{g4{h4}} c2 c3{g3[a=1]} c0{g0} c5{g5}}");
    ExpectLinked(xml.TEGs(), xml);
    EXPECT_EQ(xml.TegByPath("r\\c4\\g4\\h4")->SubTEGs().Depth(), 4);
    for (int i = 0; i < 100; ++i)
        list.AddTEG("n" + std::to_string(i))->AddParam("v", std::to_string(i));
    ExpectLinked(xml.TEGs(), xml);
    // Five tags remain before the additions (c4, c2, c3, c0, c5), so the hundredth added tag sits
    // at 5 + 99 = 104.
    EXPECT_EQ(list.IndexOf(xml.TegByPath("r\\n99")), 104);
    TXmlObject copy;
    copy.Assign(xml);
    EXPECT_EQ(Dump(copy.TEGs()), Dump(xml.TEGs()));
    ExpectLinked(copy.TEGs(), copy);
}

// A chain of exactly cMaxXmlDepth unclosed tags still loads and nests as one top-level tag, and
// the copy saves as 2 * cMaxXmlDepth lines. One level more throws EXmlError and leaves the
// document empty.
TEST(XmlDepth, DocumentsNestedTooDeeplyAreRefused) {
    const auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<a>";
        return std::vector<std::string>{s};
    };
    TXmlObject xml;
    EXPECT_TRUE(xml.LoadFromStrings(nested(cMaxXmlDepth)));
    EXPECT_EQ(xml.TEGs().Count(), 1);
    TXmlObject copy;
    copy.Assign(xml);
    std::vector<std::string> lines;
    copy.SaveToStrings(lines);
    EXPECT_EQ(lines.size(), 2u * cMaxXmlDepth);
    EXPECT_THROW(xml.LoadFromStrings(nested(cMaxXmlDepth + 1)), EXmlError);
    EXPECT_EQ(xml.TEGs().Count(), 0);
}

// Sized so that work growing with the square of the input would take minutes.
TEST(XmlHostile, ATagWithVeryManyAttributesLoads) {
    // 200,000 distinct names, then N1000000, which matches the first name without regard to case.
    // The count stays at 200,000 and the first entry takes the last value.
    constexpr int cAttributes = 200'000;
    std::string tag = "<a";
    for (int i = 0; i < cAttributes; ++i)
        tag += " n" + std::to_string(1'000'000 + i) + "=" + std::to_string(i);
    tag += " N1000000=last />";
    TXmlObject xml;
    xml.LoadFromStrings({tag});
    const TXmlParamList& params = xml.TEGs().GetItem(0)->Params();
    ASSERT_EQ(params.Count(), cAttributes);
    EXPECT_EQ(params.GetItem(0)->Name(), "n1000000") << "a repeated name keeps its first place";
    EXPECT_EQ(params.GetItem(0)->Value(), "last") << "and takes the last value";
    EXPECT_EQ(params.GetItem(cAttributes - 1)->Value(), std::to_string(cAttributes - 1));
}

// Six million bytes of &# with no ; decode unchanged. Appending &#65; makes the first &# run to
// that only semicolon, which forms an invalid reference and throws.
TEST(XmlHostile, ManyReferenceStartsWithoutAnEndStayAsTheyAre) {
    std::string value;
    for (int i = 0; i < 3'000'000; ++i)
        value += "&#";
    EXPECT_EQ(XMLStringToString(value), value);
    EXPECT_THROW(XMLStringToString(value + "&#65;"), EXmlError)
        << "the first reference runs to the only \";\"";
}

// SearchByName ignores case, so A3 finds a3. After Delete(1) the later items shift down and a1 is
// gone. Assign replaces what the target held instead of appending, GetItem past the end throws
// EListError, and SearchByName with true creates a missing entry.
TEST(XmlParams, ListKeepsOrderAndValuesAsItGrowsAndShrinks) {
    TXmlParamList list;
    for (int i = 0; i < 5; ++i)
        list.Add("a" + std::to_string(i), std::string(20, static_cast<char>('p' + i)));
    EXPECT_EQ(list.SearchByName("A3")->Value(), std::string(20, 's'));
    EXPECT_EQ(list.IndexOf(list.SearchByName("a4")), 4);
    list.Delete(1);
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.GetItem(1)->Name(), "a2");
    EXPECT_EQ(list.IndexOf(list.SearchByName("a1")), -1);
    TXmlParamList copy;
    copy.Add("gone", "x");
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 4);
    for (int i = 0; i < copy.Count(); ++i) {
        EXPECT_EQ(copy.GetItem(i)->Name(), list.GetItem(i)->Name());
        EXPECT_EQ(copy.GetItem(i)->Value(), list.GetItem(i)->Value());
    }
    EXPECT_THROW(copy.GetItem(4), EListError);
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(copy.SearchByName("new", true)->Name(), "new");
}

// Text that does not parse reads as 0. After SetInt of -5, SetCount(1) leaves only the low byte
// 0xFB and empties the text form. SetHexString pads to an even digit count, turning ABC into 0ABC,
// and throws on non-hex digits.
TEST(XmlParams, TypedValuesNeverReadBeyondTheirPayload) {
    TXmlParam p("p");
    p.SetValue("42");
    EXPECT_EQ(p.GetInt(), 42);
    p.SetValue("x");
    EXPECT_EQ(p.GetInt(), 0);
    p.SetInt(xpInteger, -5);
    EXPECT_EQ(p.Value(), "-5");
    EXPECT_EQ(p.GetInt(), -5);
    p.SetCount(1);
    EXPECT_EQ(p.GetInt(), 0xFB);
    EXPECT_EQ(p.Value(), "");
    p.SetInt(xpWord, 0x1234);
    EXPECT_EQ(p.Value(), "4660");
    p.SetHexString("ABC");
    EXPECT_EQ(p.HexString(), "0ABC");
    EXPECT_EQ(p.ParType(), xpHex);
    EXPECT_THROW(p.SetHexString("zz"), EXmlError);
    p.SetAsBool(true);
    EXPECT_EQ(p.Value(), "1");
    p.SetValue("TRUE");
    EXPECT_TRUE(p.AsBool());
    p.SetValue("01.02.2020 10:30");
    const double dt = p.AsDateTime();
    // The date-time is a day count with the time as a fraction of a day, so 10:30 adds 10.5 / 24.
    // It writes back in the same text form, and text that is not a date reads as 0.
    EXPECT_NEAR(dt, 43862.0 + 10.5 / 24, 1e-6);
    p.SetAsDateTime(dt);
    EXPECT_EQ(p.Value(), "01.02.2020 10:30");
    p.SetValue("garbage");
    EXPECT_EQ(p.AsDateTime(), 0.0);
    TxmlTEG teg(nullptr, "t");
    teg.AddParam("n", "17");
    teg.AddParam("h", "1F");
    // Lookups by name on a tag ignore case. The Ex forms return the given default when the
    // attribute is missing, and HexParamByNameEx reads 1F as 31.
    EXPECT_EQ(teg.IntParamByName("N"), 17);
    EXPECT_EQ(teg.IntParamByNameEx("missing", -1), -1);
    EXPECT_EQ(teg.HexParamByNameEx("h", 0), 31);
    EXPECT_EQ(teg.ParamByNameEx("missing", "d"), "d");
}

// The same document is written three ways: UTF-8 with a BOM, through Utf8ToAnsi with no BOM, and
// UTF-16LE with a BOM. Each must load to the same UTF-8 attribute value and remember its file
// name.
TEST(XmlFiles, EncodingByByteOrderMarkAndErrors) {
    test::TempDir dir;
    const std::string body = "<Lang Description=\"\xD0\xA0\xD1\x83\xD1\x81\" />";
    WriteBytes(dir / "utf8.xml", "\xEF\xBB\xBF" + body);
    WriteBytes(dir / "ansi.xml", Utf8ToAnsi(body));
    const Bytes utf16 = EncodeUtf16Le(Utf8ToUtf16(body));
    WriteBytes(dir / "utf16.xml", "\xFF\xFE" + std::string(utf16.begin(), utf16.end()));
    for (const char* name : {"utf8.xml", "ansi.xml", "utf16.xml"}) {
        TXmlObject xml;
        ASSERT_TRUE(xml.LoadFromFile(dir / name)) << name;
        EXPECT_EQ(xml.RootTEG()->ParamByName("Description"), "\xD0\xA0\xD1\x83\xD1\x81") << name;
        EXPECT_EQ(xml.Filename(), dir / name);
    }

    TXmlObject xml;
    xml.LoadFromStrings({"<keep />"});
    // A missing file returns false and keeps the current tree, whereas a file holding an invalid
    // reference throws and leaves the tree empty.
    EXPECT_FALSE(xml.LoadFromFile(dir / "missing.xml"));
    EXPECT_EQ(Dump(xml.TEGs()), "keep");
    WriteBytes(dir / "bad.xml", "<a v=\"&#x10000;\" />");
    EXPECT_THROW(xml.LoadFromFile(dir / "bad.xml"), EXmlError);
    EXPECT_EQ(xml.TEGs().Count(), 0);

    TXmlObject saved;
    saved.LoadFromStrings({body});
    // SaveToFile starts with a UTF-8 BOM. Loading the file back shows the added declaration ahead
    // of the saved tree.
    saved.SaveToFile(dir / "out.xml");
    std::ifstream in(dir / "out.xml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    TXmlObject back;
    ASSERT_TRUE(back.LoadFromFile(dir / "out.xml"));
    EXPECT_EQ(Dump(back.TEGs()), "?xml[version=1.0,encoding=UTF-8] " + Dump(saved.TEGs()));
}

} // namespace
