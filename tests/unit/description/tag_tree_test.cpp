// EDescription: sorted attribute table, typed values, child search and
// ownership of the subtree.
#include "description/tag_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string Text(const EWideString& s) { return s.GetText() ? std::u16string(s.GetText()) : std::u16string(); }

std::vector<std::u16string> Names(const EDescription& node) {
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < node.GetAttributeCount(); ++i) out.push_back(Text(node.GetAttributeAt(i)->name));
    return out;
}

TEST(TagTree, ClassRecord) {
    EDescription node;
    EXPECT_STREQ(node.GetClassName(), "EDescription");
    EXPECT_EQ(EDescription::classRecord.base, &KRTObject::classRecord);
    EDescription* made = node.CreateDescription();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetChildCount(), 0u);
    EXPECT_TRUE(made->GetTag().IsEmpty());
    delete made;
}

TEST(TagTree, AttributesStaySortedAndUnique) {
    EDescription node;
    ASSERT_EQ(node.SetAttribute(u"b", u"2"), krtErrorSuccess);
    ASSERT_EQ(node.SetAttribute(u"a", u"1"), krtErrorSuccess);
    ASSERT_EQ(node.SetAttribute(u"c", u"3"), krtErrorSuccess);
    ASSERT_EQ(node.SetAttribute(u"a", u"replaced"), krtErrorSuccess);
    EXPECT_EQ(Names(node), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(Text(node.GetAttribute(u"a")), u"replaced");

    // Case-sensitive names, ordered by unsigned units ('P' < 'p' < U+3042).
    ASSERT_EQ(node.SetAttribute(u"path", u"x"), krtErrorSuccess);
    ASSERT_EQ(node.SetAttribute(u"Path", u"y"), krtErrorSuccess);
    ASSERT_EQ(node.SetAttribute(u"\u3042", u"z"), krtErrorSuccess);
    EXPECT_EQ(Names(node), (std::vector<std::u16string>{u"Path", u"a", u"b", u"c", u"path", u"\u3042"}));
    EXPECT_EQ(Text(node.GetAttribute(u"Path")), u"y");
    EXPECT_EQ(Text(node.GetAttribute(u"path")), u"x");
}

// Short names share one copy between nodes; changing the name of one node
// (its tag, a tag built on top of it, an attribute set again) never changes
// another's, names longer than a shared copy holds or beyond the places of
// the shared table are copies of their own, and the same name always
// compares, sorts and finds as itself.
TEST(TagTree, SharedNamesStayEachNodesOwn) {
    EDescription a, b, c;
    a.SetTag(u"file");
    b.SetTag(u"file");
    b.SetTag(u"directory");
    c.SetTag(u"file");
    EXPECT_EQ(Text(a.GetTag()), u"file");
    EXPECT_EQ(Text(b.GetTag()), u"directory");
    EXPECT_EQ(Text(c.GetTag()), u"file");
    c.SetTag(c.GetTag().GetText());  // its own text: unchanged
    EXPECT_EQ(Text(c.GetTag()), u"file");
    c.SetTag(nullptr);
    EXPECT_TRUE(c.GetTag().IsEmpty());
    EXPECT_EQ(Text(a.GetTag()), u"file");

    // A name of 31 units may be shared (unless the places it may take are
    // all taken by other names of the process), one of 32 never; both read
    // back as they are.
    const std::u16string longest(31, u'x'), tooLong(32, u'y');
    if (const char16_t* shared = krtSharedDescriptionName(longest.c_str(), 31)) {
        EXPECT_EQ(std::u16string(shared), longest);
    }
    EXPECT_EQ(krtSharedDescriptionName(tooLong.c_str(), 32), nullptr);
    EXPECT_EQ(krtSharedDescriptionName(u"", 0), nullptr);
    EDescription d;
    d.SetTag(u"file");
    a.SetTag(tooLong.c_str());  // from a shared name to a copy of its own
    EXPECT_EQ(Text(a.GetTag()), tooLong);
    EXPECT_EQ(Text(d.GetTag()), u"file");
    EXPECT_EQ(krtSharedDescriptionName(u"path", 4), krtSharedDescriptionName(u"path", 4));

    // More distinct names than the table has places: every one is stored and
    // found, shared or not, on nodes that each hold all of them.
    EDescription first, second;
    std::vector<std::u16string> names;
    for (int i = 0; i < 600; ++i) names.push_back(u"name" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                  std::u16string(1, static_cast<char16_t>(u'a' + i / 26)));
    for (const std::u16string& name : names) {
        ASSERT_EQ(first.SetAttribute(name.c_str(), name.c_str()), krtErrorSuccess);
        ASSERT_EQ(second.SetAttribute(name.c_str(), u"2"), krtErrorSuccess);
    }
    ASSERT_EQ(second.SetAttribute(names[7].c_str(), u"again"), krtErrorSuccess);  // set again: its own string
    ASSERT_EQ(first.GetAttributeCount(), 600u);
    for (const std::u16string& name : names) {
        EXPECT_EQ(Text(first.GetAttribute(name.c_str())), name);
        EXPECT_EQ(Text(second.GetAttribute(name.c_str())), name == names[7] ? u"again" : u"2");
    }
    for (std::uint32_t i = 0; i + 1 < first.GetAttributeCount(); ++i) {
        EXPECT_LT(first.GetAttributeAt(i)->name.Compare(first.GetAttributeAt(i + 1)->name.GetText()), 0);
    }
}

// Contents are kept only where there are any; an empty or null text leaves
// the node without them, and a node's own text changes nothing.
TEST(TagTree, ContentsOnlyWhereThereAreAny) {
    EDescription node;
    EXPECT_TRUE(node.GetContents().IsEmpty());
    node.SetContents(u"text");
    EXPECT_EQ(Text(node.GetContents()), u"text");
    node.SetContents(node.GetContents().GetText());
    EXPECT_EQ(Text(node.GetContents()), u"text");
    node.SetContents(u"");
    EXPECT_TRUE(node.GetContents().IsEmpty());
    node.SetContents(u"again");
    node.SetContents(nullptr);
    EXPECT_TRUE(node.GetContents().IsEmpty());
}

TEST(TagTree, ManyInsertionsInScrambledOrderStaySorted) {
    EDescription node;
    for (int i = 0; i < 200; ++i) {
        int k = (i * 73) % 200;
        std::u16string name = u"n";
        name += static_cast<char16_t>(u'A' + k / 26);
        name += static_cast<char16_t>(u'a' + k % 26);
        ASSERT_EQ(node.SetAttributeInteger(name.c_str(), k), krtErrorSuccess);
    }
    ASSERT_EQ(node.GetAttributeCount(), 200u);
    for (std::uint32_t i = 0; i + 1 < node.GetAttributeCount(); ++i) {
        EXPECT_LT(node.GetAttributeAt(i)->name.Compare(node.GetAttributeAt(i + 1)->name.GetText()), 0);
        EXPECT_EQ(node.GetAttributeInteger(node.GetAttributeAt(i)->name.GetText(), -1), static_cast<int>(i));
    }
}

TEST(TagTree, GetAttributeDefaults) {
    EDescription node;
    EXPECT_EQ(Text(node.GetAttribute(u"none")), u"");
    EXPECT_EQ(Text(node.GetAttribute(u"none", u"dflt")), u"dflt");
    ASSERT_EQ(node.SetAttribute(u"empty", nullptr), krtErrorSuccess);
    EXPECT_EQ(node.GetAttributeCount(), 1u);
    EXPECT_EQ(Text(node.GetAttribute(u"empty", u"dflt")), u"");  // present: its (empty) value
    EXPECT_EQ(node.GetAttributeInteger(u"empty", 7), 7);
    EXPECT_EQ(node.GetAttributeInteger(u"none", 7), 7);
}

TEST(TagTree, GetAttributeIntegerReadsRadixSuffixes) {
    struct Case {
        const char16_t* text;
        std::int32_t expected;
    } cases[] = {
        {u"100", 100},       {u"-20", -20},      {u"+5", 5},          {u"1Fh", 31},
        {u"0FFFFFFFFH", -1}, {u"17o", 15},       {u"12x", 12},        {u"  42  ", 42},
        {u"1 2", 12},        {u"1F", 99},        {u"18o", 99},        {u"x12", 99},
        {u"", 99},           {u"-", 99},         {u"ffh", 255},       {u"100000000h", 0},
    };
    for (const Case& c : cases) {
        EDescription node;
        ASSERT_EQ(node.SetAttribute(u"v", c.text), krtErrorSuccess);
        EXPECT_EQ(node.GetAttributeInteger(u"v", 99), c.expected) << std::string(c.text, c.text + std::u16string(c.text).size());
    }
}

TEST(TagTree, SetAttributeIntegerRoundTrips) {
    struct Case {
        std::int32_t value;
        const char16_t* text;
    } cases[] = {
        {0, u"0"},
        {32768, u"32768"},
        {-32768, u"-32768"},
        {32769, u"00008001H"},
        {-32769, u"0FFFF7FFFH"},
        {-1, u"-1"},
        {0x7FFFFFFF, u"7FFFFFFFH"},
        {static_cast<std::int32_t>(0x9FFFFFFFu), u"9FFFFFFFH"},
        {static_cast<std::int32_t>(0xA0000000u), u"0A0000000H"},
        {INT32_MIN, u"80000000H"},
    };
    for (const Case& c : cases) {
        EDescription node;
        ASSERT_EQ(node.SetAttributeInteger(u"v", c.value), krtErrorSuccess);
        EXPECT_EQ(Text(node.GetAttribute(u"v")), c.text);
        EXPECT_EQ(node.GetAttributeInteger(u"v", 12345), c.value);
    }
}

TEST(TagTree, HexValues) {
    EDescription node;
    ASSERT_EQ(node.SetAttributeHex(u"h", 0xBEEF), krtErrorSuccess);
    EXPECT_EQ(Text(node.GetAttribute(u"h")), u"0000BEEF");
    EXPECT_EQ(node.GetAttributeHex(u"h", 1), 0xBEEFu);
    EXPECT_EQ(node.GetAttributeHex(u"absent", 7), 7u);

    struct Case {
        const char16_t* text;
        std::uint32_t expected;
    } cases[] = {
        {u"", 0x80000000u}, {u"ff", 255u}, {u" 1 0", 0x10u}, {u"12g3", 0x12u}, {u"g", 0x80000000u},
        {u"123456789", 0x23456789u},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(node.SetAttribute(u"v", c.text), krtErrorSuccess);
        EXPECT_EQ(node.GetAttributeHex(u"v", 7), c.expected);
    }
}

TEST(TagTree, RealValues) {
    struct Case {
        const char16_t* text;
        double expected;
    } cases[] = {
        {u"2.5", 2.5}, {u"-0.25", -0.25}, {u"1.8h", 1.5}, {u".5", 0.5}, {u"3", 3.0},
        {u"1.5.5", 1.5}, {u"abc", -7.0}, {u"7.o", 7.0},
    };
    for (const Case& c : cases) {
        EDescription node;
        ASSERT_EQ(node.SetAttribute(u"v", c.text), krtErrorSuccess);
        EXPECT_DOUBLE_EQ(node.GetAttributeReal(u"v", -7.0), c.expected);
    }
    EDescription node;
    ASSERT_EQ(node.SetAttributeReal(u"r", 2.75), krtErrorSuccess);
    EXPECT_DOUBLE_EQ(node.GetAttributeReal(u"r", 0.0), 2.75);
}

TEST(TagTree, TextChildrenAreOwnedButHaveNoParent) {
    EDescription doc;
    auto* text = new EDescription;
    text->SetContents(u"t");
    ASSERT_EQ(doc.AddTextChild(text), krtErrorSuccess);
    EXPECT_EQ(doc.GetChild(0), text);
    EXPECT_EQ(text->GetParent(), nullptr);
    EXPECT_EQ(doc.FindChild(0, nullptr), text);
    EXPECT_EQ(doc.AddTextChild(nullptr), krtErrorFailed);
    EXPECT_EQ(doc.GetChildCount(), 1u);
}

TEST(TagTree, TagAndChildSearch) {
    EDescription doc;
    const char16_t* tags[] = {u"setup", u"", u"Setup", u"file"};
    for (const char16_t* t : tags) {
        EDescription* child = new EDescription;
        child->SetTag(t);
        ASSERT_EQ(doc.AddChild(child), krtErrorSuccess);
        EXPECT_EQ(child->GetParent(), &doc);
    }
    std::int32_t next = 0;
    EXPECT_EQ(doc.FindChild(0, u"SETUP", &next), doc.GetChild(0));
    EXPECT_EQ(next, 1);
    EXPECT_EQ(doc.FindChild(next, u"SETUP", &next), doc.GetChild(2));
    EXPECT_EQ(next, 3);
    EXPECT_EQ(doc.FindChild(next, u"SETUP", &next), nullptr);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(doc.FindChild(next, u"setup"), nullptr);  // -1 taken unsigned: nothing
    EXPECT_EQ(doc.FindChildIndex(0, nullptr), 1);       // the first text node
    EXPECT_EQ(doc.FindChildIndex(0, u"fil"), -1);
    EXPECT_EQ(doc.GetChild(4), nullptr);
    EXPECT_EQ(doc.GetChild(0xFFFFFFFFu), nullptr);

    EDescription* node = doc.GetChild(3);
    node->SetTag(node->GetTag().GetText());  // its own buffer: unchanged
    EXPECT_EQ(Text(node->GetTag()), u"file");
    node->SetTag(nullptr);
    EXPECT_TRUE(node->GetTag().IsEmpty());
    EXPECT_EQ(doc.AddChild(nullptr), krtErrorFailed);
    EXPECT_EQ(doc.GetChildCount(), 4u);
}

// Counts its own destructions so that a deleted tree shows each node went once.
class CountedDescription : public EDescription {
public:
    explicit CountedDescription(std::vector<int>* log, int id) : log_(log), id_(id) {}
    ~CountedDescription() override { log_->push_back(id_); }
    EDescription* CreateDescription() override { return new CountedDescription(log_, ++*next_); }
    int* next_ = nullptr;

private:
    std::vector<int>* log_;
    int id_;
};

TEST(TagTree, DeletingDocumentDeletesEveryNodeOnceLastChildFirst) {
    std::vector<int> log;
    int next = 0;
    CountedDescription* doc = new CountedDescription(&log, 0);
    doc->next_ = &next;
    for (int i = 0; i < 3; ++i) {
        auto* child = static_cast<CountedDescription*>(doc->CreateDescription());
        child->next_ = &next;
        ASSERT_EQ(doc->AddChild(child), krtErrorSuccess);
        ASSERT_EQ(child->AddChild(child->CreateDescription()), krtErrorSuccess);
        ASSERT_EQ(child->SetAttribute(u"k", u"v"), krtErrorSuccess);
    }
    delete doc;
    // A derived destructor body runs before the base part deletes the
    // children: the document logs first, then the children from the last to
    // the first, each before its own child.
    EXPECT_EQ(log, (std::vector<int>{0, 5, 6, 3, 4, 1, 2}));
}

TEST(TagTree, DeleteChildrenAndAttributesEmptyTheNode) {
    EDescription node;
    ASSERT_EQ(node.AddChild(new EDescription), krtErrorSuccess);
    ASSERT_EQ(node.SetAttribute(u"a", u"1"), krtErrorSuccess);
    node.DeleteChildren();
    node.DeleteAttributes();
    EXPECT_EQ(node.GetChildCount(), 0u);
    EXPECT_EQ(node.GetAttributeCount(), 0u);
    EXPECT_EQ(node.GetAttributeInteger(u"a", -3), -3);
}

}  // namespace
