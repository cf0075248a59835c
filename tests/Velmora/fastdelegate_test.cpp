/*
 * Checks delegates that tie an object pointer to a member function: how they are made, what a call
 * reaches, when they are empty and when two are equal. A test binds through MakeDelegate, the
 * constructor or bind(), calls the delegate, then reads the receiver's mLast or the returned
 * number to see which function ran on which object. The derived classes add virtual dispatch and a
 * base part away from the object's start. Receivers are locals of their test and outlive the calls
 * made on them, so the tests share no state and can run in any order.
 */
#include <Velmora/fastdelegate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

using fastdelegate::FastDelegate0;
using fastdelegate::FastDelegate1;
using fastdelegate::MakeDelegate;

namespace {

// Records which of its member functions ran, with what.
class Receiver
{
public:
    virtual ~Receiver() = default;

    void Store(const std::string& text) { mLast = "Store " + text; }
    // Adds no prefix, so the result also shows what the object held before: "y" after "Store x"
    // gives "Store xy".
    void Append(const std::string& text) { mLast += text; }
    virtual void Announce(const std::string& text) { mLast = "Receiver " + text; }
    // The sum depends on both argument and object, so a call that reached the wrong address would
    // show in the result.
    int Length(const std::string& text) const { return static_cast<int>(text.size()) + mOffset; }
    int Offset() const { return mOffset; }
    // Since C++17 noexcept is part of a function's type, so binding this covers a signature that
    // Offset does not.
    int Count() noexcept { return ++mCount; }

    std::string mLast;
    int mOffset = 0;
    int mCount = 0;
};

class LoudReceiver : public Receiver
{
public:
    void Announce(const std::string& text) override { mLast = "LoudReceiver " + text; }
};

// A second base in front of Receiver, so that the Receiver part sits at an offset inside
// the object and binding a base member function has to adjust the object pointer.
struct Padding
{
    // Being polymorphic matters as well as having data: common ABIs place a base with a virtual
    // table pointer ahead of one without, which would put Receiver at offset 0 and leave nothing
    // to adjust.
    virtual ~Padding() = default;
    double mPad[3] = {};
};

class OffsetReceiver : public Padding, public Receiver
{
};

using TextHandler = FastDelegate1<const std::string&>;

}  // namespace

// All checks happen at compile time. std::declval stands in for the object pointers inside
// decltype, so no Receiver is created and a wrong type stops the build.
TEST(FastDelegate, MakeDelegatePicksTheDelegateTypeFromTheMemberFunction)
{
    static_assert(std::is_same_v<decltype(MakeDelegate(std::declval<Receiver*>(), &Receiver::Store)), TextHandler>);
    static_assert(std::is_same_v<decltype(MakeDelegate(std::declval<const Receiver*>(), &Receiver::Length)),
                                 FastDelegate1<const std::string&, int>>);
    static_assert(std::is_same_v<decltype(MakeDelegate(std::declval<Receiver*>(), &Receiver::Offset)),
                                 FastDelegate0<int>>);
    static_assert(std::is_same_v<decltype(MakeDelegate(std::declval<Receiver*>(), &Receiver::Count)),
                                 FastDelegate0<int>>);
    // With pointers of 8 bytes the limit is 32 bytes.
    static_assert(sizeof(TextHandler) <= 4 * sizeof(void*), "a delegate holds its target inline");
}

TEST(FastDelegate, CallsTheBoundMemberFunctionAndReturnsItsResult)
{
    Receiver receiver;
    receiver.mOffset = 10;

    TextHandler store = MakeDelegate(&receiver, &Receiver::Store);
    store("one");
    EXPECT_EQ(receiver.mLast, "Store one");

    FastDelegate1<const std::string&, int> length;
    length.bind(&receiver, &Receiver::Length);
    EXPECT_EQ(length("four"), 14);

    // A const delegate can still be called, and its constness does not reach the object: `count`
    // below is const too, yet it raises mCount.
    const FastDelegate0<int> offset(&receiver, &Receiver::Offset);
    EXPECT_EQ(offset(), 10);
    receiver.mOffset = 3;
    EXPECT_EQ(offset(), 3) << "every call reads the object anew";

    const FastDelegate0<int> count = MakeDelegate(&receiver, &Receiver::Count);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(count(), 2);
}

TEST(FastDelegate, ConstMemberFunctionsBindToConstObjects)
{
    Receiver receiver;
    receiver.mOffset = 1;
    const Receiver& view = receiver;

    const FastDelegate1<const std::string&, int> length = MakeDelegate(&view, &Receiver::Length);
    EXPECT_EQ(length("abc"), 4);
    EXPECT_EQ(length, MakeDelegate(&receiver, &Receiver::Length)) << "constness of the object pointer is irrelevant";
}

TEST(FastDelegate, VirtualMemberFunctionDispatchesOnTheBoundObject)
{
    LoudReceiver loud;
    Receiver& asBase = loud;

    // The pointer's static type is Receiver, so only dispatch at the call can reach the override.
    TextHandler announce = MakeDelegate(&asBase, &Receiver::Announce);
    announce("hi");
    EXPECT_EQ(loud.mLast, "LoudReceiver hi");

    Receiver plain;
    // Rebinding replaces the object and keeps the delegate, so the same variable now reaches the
    // base version.
    announce.bind(&plain, &Receiver::Announce);
    announce("hi");
    EXPECT_EQ(plain.mLast, "Receiver hi");
}

TEST(FastDelegate, BaseClassMemberFunctionsBindToDerivedObjects)
{
    OffsetReceiver derived;
    derived.mOffset = 5;

    // Receiver's part is not at the start of `derived`; without the adjustment Store would write
    // its text over Padding's members.
    TextHandler store = MakeDelegate(&derived, &Receiver::Store);
    store("x");
    EXPECT_EQ(derived.mLast, "Store x");

    const FastDelegate0<int> offset(&derived, &Receiver::Offset);
    EXPECT_EQ(offset(), 5);

    // This conversion moves the address to the Receiver part, so equality has to hold although the
    // two pointers passed in differ in type and address.
    Receiver* asBase = &derived;
    EXPECT_EQ(store, MakeDelegate(asBase, &Receiver::Store)) << "the same object seen through another class";

    // A member function pointer of the derived class that names a base class function carries
    // the base's offset itself.
    void (OffsetReceiver::*append)(const std::string&) = &Receiver::Append;
    MakeDelegate(&derived, append)("y");
    EXPECT_EQ(derived.mLast, "Store xy");
}

TEST(FastDelegate, EmptyDelegates)
{
    const TextHandler none;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none);
    EXPECT_EQ(none, TextHandler());

    Receiver receiver;
    TextHandler store(&receiver, &Receiver::Store);
    EXPECT_FALSE(store.empty());
    EXPECT_TRUE(store);
    EXPECT_NE(store, none);

    // Assigning an empty delegate drops the binding; the receiver itself is untouched.
    store = TextHandler();
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store, none);
}

TEST(FastDelegate, EqualExactlyWhenObjectAndMemberFunctionAgree)
{
    Receiver first;
    Receiver second;
    LoudReceiver loud;
    // Each unequal case below differs from this one in a single part or is empty, so a comparison
    // that skipped the object or the function would fail.
    const TextHandler reference = MakeDelegate(&first, &Receiver::Store);

    struct Case
    {
        const char* name;
        TextHandler other;
        bool equal;
    };
    const Case cases[] = {
        {"same object, same member function", MakeDelegate(&first, &Receiver::Store), true},
        {"copy", reference, true},
        {"same object, other member function", MakeDelegate(&first, &Receiver::Append), false},
        {"other object, same member function", MakeDelegate(&second, &Receiver::Store), false},
        {"empty", TextHandler(), false},
    };
    for (const Case& c : cases)
    {
        // Checks == against !=, then swaps the operands to show that the order does not matter.
        EXPECT_EQ(reference == c.other, c.equal) << c.name;
        EXPECT_EQ(reference != c.other, !c.equal) << c.name;
        EXPECT_EQ(c.other == reference, c.equal) << c.name;
    }

    EXPECT_EQ(MakeDelegate(&first, &Receiver::Announce), MakeDelegate(&first, &Receiver::Announce))
        << "virtual member functions compare like any other";
    // Calling either delegate would run the same override on `loud`, so equality follows the
    // function named, not the code reached.
    EXPECT_NE(MakeDelegate(&loud, &Receiver::Announce), MakeDelegate(&loud, &LoudReceiver::Announce))
        << "an override named through the derived class is another member function";
}

TEST(FastDelegate, FoundInAVectorByEquality)
{
    Receiver first;
    Receiver second;
    // The neighbours of the wanted entry share its object or differ in both parts, so a match on
    // the object alone would stop at index 0 instead of 1.
    std::vector<TextHandler> handlers = {MakeDelegate(&first, &Receiver::Store),
                                         MakeDelegate(&first, &Receiver::Append),
                                         MakeDelegate(&second, &Receiver::Store)};

    const auto found = std::find(handlers.begin(), handlers.end(), MakeDelegate(&first, &Receiver::Append));
    // Has to be an ASSERT: the code below dereferences and erases `found`, which is undefined for
    // end().
    ASSERT_NE(found, handlers.end());
    EXPECT_EQ(found - handlers.begin(), 1);

    (*found)("!");
    EXPECT_EQ(first.mLast, "!");
    EXPECT_EQ(second.mLast, "");

    // Erasing invalidates `found`, so the searches after it start again from begin(). The last one
    // looks for a pair that was never added.
    handlers.erase(found);
    EXPECT_EQ(std::find(handlers.begin(), handlers.end(), MakeDelegate(&first, &Receiver::Append)), handlers.end());
    EXPECT_EQ(std::find(handlers.begin(), handlers.end(), MakeDelegate(&second, &Receiver::Announce)), handlers.end());
}
