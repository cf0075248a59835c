/*
 * Tests the hierarchical profiler through its public calls: starting and stopping samples builds a
 * tree of named nodes, which the tests then read through node links, an iterator and the printed
 * dump. The tree, the current node and the frame counter are process-wide state, and nodes survive
 * a reset. Tests therefore pair their starts with stops, use names of their own and look nodes up
 * by name. Expected dump text is rebuilt from the times the nodes report, because measured times
 * differ from run to run.
 */
#include <Velmora/profiler.h>

#include <Velmora/stringid.h>

#include <osg/Timer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Velmora::SID;
using testing::Contains;
using testing::MatchesRegex;

namespace {

// The profiler's tree lives for the whole process, so every test works below a top-level
// sample of its own name and starts from a reset with the root current.
class Profiler : public testing::Test
{
protected:
    void SetUp() override
    {
        // A sample left open by an earlier test would make this test's nodes grow below it instead
        // of below the root. A failed assertion here also keeps the test body from running.
        ASSERT_EQ(CProfileManager::Get_Current_Node(), CProfileManager::Get_Root());
        CProfileManager::Reset();
    }
};

// The child of the parent with the name, without creating one; null when there is none.
CProfileNode* FindChild(const CProfileNode* parent, const std::string& name)
{
    // Children form a singly linked list: Get_Child gives its head and Get_Sibling the next one,
    // with null at the end.
    for (CProfileNode* child = parent->Get_Child(); child != nullptr; child = child->Get_Sibling())
    {
        if (child->Get_Name() == SID(name))
        {
            return child;
        }
    }
    return nullptr;
}

// Keeps the order of the sibling list, so comparing the result checks the order as well as the set
// of children. An empty list means no children.
std::vector<std::string> ChildNames(const CProfileNode* parent)
{
    std::vector<std::string> names;
    for (CProfileNode* child = parent->Get_Child(); child != nullptr; child = child->Get_Sibling())
    {
        names.push_back(Velmora::GetStringFromSID(child->Get_Name()));
    }
    return names;
}

void Start(const std::string& name)
{
    CProfileManager::Start_Profile(SID(name));
}

// Takes no name because it closes whatever sample is current, so calls must mirror the starts in
// reverse order.
void Stop()
{
    CProfileManager::Stop_Profile();
}

void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Builds expected text with the same printf rules as the dump, so rounding agrees. Results longer
// than 255 characters would be cut off by the buffer; the lines built here are far shorter.
std::string Format(const char* format, ...)
{
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return buffer;
}

// Captures what the dump writes to standard output. The iterator starts at the given parent, and
// spacing is the number of dots put before its lines. Captures cannot be nested, so nothing may
// print through another capture meanwhile.
std::string Dump(CProfileNode* parent, int spacing)
{
    CProfileIterator iterator(parent);
    testing::internal::CaptureStdout();
    CProfileManager::dumpRecursive(&iterator, spacing);
    return testing::internal::GetCapturedStdout();
}

// Splits at line feeds and drops them; a final line feed does not add an empty last line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST_F(Profiler, NestedSamplesBuildATreeAndReturnToTheRoot)
{
    CProfileNode* root = CProfileManager::Get_Root();
    Start("TreeOuter");
    // The node is looked up while its sample is still open, which shows that it joins the tree on
    // starting, not on stopping.
    CProfileNode* outer = FindChild(root, "TreeOuter");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(CProfileManager::Get_Current_Node(), outer);
    Start("TreeInner");
    CProfileNode* inner = FindChild(outer, "TreeInner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(CProfileManager::Get_Current_Node(), inner);
    Stop();
    EXPECT_EQ(CProfileManager::Get_Current_Node(), outer);
    Stop();
    EXPECT_EQ(CProfileManager::Get_Current_Node(), root);

    EXPECT_EQ(outer->Get_Parent(), root);
    EXPECT_EQ(inner->Get_Parent(), outer);
    EXPECT_EQ(inner->Get_Child(), nullptr);
    EXPECT_EQ(outer->Get_Total_Calls(), 1);
    EXPECT_EQ(inner->Get_Total_Calls(), 1);

    // The same nesting again finds the existing nodes instead of adding new ones.
    Start("TreeOuter");
    Start("TreeInner");
    Stop();
    Stop();
    // Pointer equality shows reuse; a second node of the same name would sit ahead of the old one
    // and be found first.
    EXPECT_EQ(FindChild(root, "TreeOuter"), outer);
    EXPECT_EQ(ChildNames(outer), std::vector<std::string>{"TreeInner"});
    EXPECT_EQ(outer->Get_Total_Calls(), 2);
    EXPECT_EQ(inner->Get_Total_Calls(), 2);
}

TEST_F(Profiler, SameNameReentersTheNodeAndTimesOnlyTheOutermostCall)
{
    // This clock is read before the outer start and after the outer stop, so its span must enclose
    // the one the profiler measures.
    const osg::Timer clock;
    const osg::Timer_t before = clock.tick();
    Start("Recursive");
    Sleep(20);
    Start("Recursive");
    Sleep(20);
    Stop();
    CProfileNode* node = FindChild(CProfileManager::Get_Root(), "Recursive");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(CProfileManager::Get_Current_Node(), node);
    // The inner stop leaves the node current and adds no time, since one call of the same name is
    // still open. Time is booked when the last of them closes.
    EXPECT_EQ(node->Get_Total_Time(), 0.0f);
    Stop();
    const double elapsed = clock.delta_s(before, clock.tick());

    EXPECT_EQ(CProfileManager::Get_Current_Node(), CProfileManager::Get_Root());
    EXPECT_EQ(node->Get_Child(), nullptr);
    EXPECT_EQ(node->Get_Total_Calls(), 2);
    // Seconds from the outer start to the outer stop; adding the inner span as well would
    // exceed the time measured around the whole.
    EXPECT_GE(node->Get_Total_Time(), 0.039f);
    // Two sleeps of 20 ms give at least about 0.040 s. Counting the inner span again would give
    // about 0.060 s and break this bound; the small allowance covers float rounding.
    EXPECT_LE(node->Get_Total_Time(), elapsed + 1e-6);
}

TEST_F(Profiler, NewestChildComesFirst)
{
    Start("Siblings");
    Start("Older");
    Stop();
    Start("Newer");
    Stop();
    // Entering an existing child again must not move it to the front: the order follows creation,
    // not last use.
    Start("Older");
    Stop();
    Stop();
    const CProfileNode* parent = FindChild(CProfileManager::Get_Root(), "Siblings");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"Newer", "Older"}));
    EXPECT_EQ(FindChild(parent, "Older")->Get_Total_Calls(), 2);
}

TEST_F(Profiler, ResetKeepsTheNodesAndZeroesTheFigures)
{
    Start("ResetParent");
    Start("ResetChild");
    Sleep(2);
    Stop();
    Stop();
    Start("ResetSibling");
    Stop();
    // Two frames are counted so that the reset has a nonzero counter to clear.
    CProfileManager::Increment_Frame_Counter();
    CProfileManager::Increment_Frame_Counter();
    CProfileNode* parent = FindChild(CProfileManager::Get_Root(), "ResetParent");
    ASSERT_NE(parent, nullptr);
    CProfileNode* child = FindChild(parent, "ResetChild");
    CProfileNode* sibling = FindChild(CProfileManager::Get_Root(), "ResetSibling");
    ASSERT_NE(sibling, nullptr);
    // Checks that there is something to clear; otherwise the zero checks after the reset would
    // prove nothing.
    EXPECT_GT(child->Get_Total_Time(), 0.0f);
    EXPECT_EQ(CProfileManager::Get_Frame_Count_Since_Reset(), 2);

    CProfileManager::Reset();
    EXPECT_EQ(FindChild(CProfileManager::Get_Root(), "ResetParent"), parent);
    EXPECT_EQ(FindChild(parent, "ResetChild"), child);
    for (const CProfileNode* node : {parent, child, sibling})
    {
        EXPECT_EQ(node->Get_Total_Calls(), 0);
        EXPECT_EQ(node->Get_Total_Time(), 0.0f);
    }
    EXPECT_EQ(CProfileManager::Get_Frame_Count_Since_Reset(), 0);
    EXPECT_GE(CProfileManager::Get_Time_Since_Reset(), 0.0f);
    // Shows that the reset moves the starting point of the clock; half a second leaves ample room
    // for a slow machine.
    EXPECT_LT(CProfileManager::Get_Time_Since_Reset(), 0.5f);

    // A sample open across a reset still closes back to its parent.
    Start("ResetParent");
    Start("ResetChild");
    CProfileManager::Reset();
    Stop();
    EXPECT_EQ(CProfileManager::Get_Current_Node(), parent);
    Stop();
    // Calls are counted on starting, so the reset wipes this one and the later stop does not bring
    // it back. The stop must not book the time of the interrupted sample either.
    EXPECT_EQ(child->Get_Total_Calls(), 0);
    EXPECT_EQ(child->Get_Total_Time(), 0.0f);
}

// A start whose name equals the current node's re-enters that node, and at the root this means the
// name Root. The matching stop has no parent to return to, so the current node must stay where it
// is instead of becoming null.
TEST_F(Profiler, ClosingASampleNamedLikeTheRootStaysAtTheRoot)
{
    CProfileNode* root = CProfileManager::Get_Root();
    Start("Root");
    EXPECT_EQ(CProfileManager::Get_Current_Node(), root);
    EXPECT_EQ(FindChild(root, "Root"), nullptr);
    Stop();
    EXPECT_EQ(CProfileManager::Get_Current_Node(), root);

    // A new sample proves that the tree is still usable after that stop, as it must attach below
    // the root.
    Start("AfterRootStop");
    EXPECT_EQ(CProfileManager::Get_Current_Node()->Get_Parent(), root);
    Stop();
    EXPECT_EQ(CProfileManager::Get_Current_Node(), root);
}

TEST_F(Profiler, IteratorWalksAndEntersChildren)
{
    Start("Walk");
    Start("WalkA");
    Stop();
    Start("WalkB");
    Start("WalkC");
    Stop();
    Stop();
    Stop();
    CProfileNode* walk = FindChild(CProfileManager::Get_Root(), "Walk");
    ASSERT_NE(walk, nullptr);
    CProfileNode* a = FindChild(walk, "WalkA");
    CProfileNode* b = FindChild(walk, "WalkB");
    CProfileNode* c = FindChild(b, "WalkC");

    CProfileIterator iterator(walk);
    // WalkB was created after WalkA, so the walk runs WalkB, WalkA, end.
    EXPECT_EQ(iterator.Get_Current_Child(), b);
    iterator.Next();
    EXPECT_EQ(iterator.Get_Current_Child(), a);
    iterator.Next();
    EXPECT_TRUE(iterator.Is_Done());
    // Stepping past the end must be harmless and leave the iterator done.
    iterator.Next();
    EXPECT_TRUE(iterator.Is_Done());
    iterator.First();
    EXPECT_EQ(iterator.Get_Current_Child(), b);

    // The index counts from the newest child, so 0 is WalkB and 1 is WalkA. Entering makes that
    // child the parent and points at its own first child.
    iterator.Enter_Child(0);
    EXPECT_EQ(iterator.Get_Current_Parent(), b);
    EXPECT_EQ(iterator.Get_Current_Child(), c);
    iterator.Enter_Parent();
    EXPECT_EQ(iterator.Get_Current_Parent(), walk);
    // Going up starts again at the first child, not at the one that was entered.
    EXPECT_EQ(iterator.Get_Current_Child(), b);

    iterator.Enter_Child(1);
    EXPECT_EQ(iterator.Get_Current_Parent(), a);
    // WalkA has no children, so entering it works but leaves nothing to visit.
    EXPECT_TRUE(iterator.Is_Done());
    iterator.Enter_Parent();

    // With two children, 2 is one past the last index and -1 lies before the first. Neither
    // changes the parent, but the iterator ends up done, so a caller has to call First before
    // walking again.
    for (int missing : {2, -1})
    {
        iterator.Enter_Child(missing);
        EXPECT_EQ(iterator.Get_Current_Parent(), walk) << missing;
        EXPECT_TRUE(iterator.Is_Done()) << missing;
    }

    CProfileIterator atRoot(CProfileManager::Get_Root());
    // The root has no parent, so going up keeps it and points at its first child.
    atRoot.Enter_Parent();
    EXPECT_EQ(atRoot.Get_Current_Parent(), CProfileManager::Get_Root());
    EXPECT_EQ(atRoot.Get_Current_Child(), CProfileManager::Get_Root()->Get_Child());
}

// Builds Dump with the children Alpha and Beta, then Gamma below Beta and Delta below Gamma. The
// sleeps give the nodes on these paths real time, so the shares can be divided out, and the extra
// sleep in Gamma leaves a part of it unaccounted.
TEST_F(Profiler, DumpPrintsEveryLevelIndentedByThreeDots)
{
    Start("Dump");
    Start("Alpha");
    Sleep(2);
    Stop();
    Start("Beta");
    Start("Gamma");
    Start("Delta");
    Sleep(2);
    Stop();
    Sleep(1);
    Stop();
    Stop();
    Stop();
    CProfileManager::Increment_Frame_Counter();
    CProfileManager::Increment_Frame_Counter();

    CProfileNode* dump = FindChild(CProfileManager::Get_Root(), "Dump");
    ASSERT_NE(dump, nullptr);
    const CProfileNode* alpha = FindChild(dump, "Alpha");
    const CProfileNode* beta = FindChild(dump, "Beta");
    const CProfileNode* gamma = FindChild(beta, "Gamma");
    const CProfileNode* delta = FindChild(gamma, "Delta");
    ASSERT_NE(delta, nullptr);

    // Rebuilds the block printed for one parent: a rule, a header, one line per child and the
    // remainder. Children must be passed in list order, newest first, since their position becomes
    // the printed index.
    const auto section = [](const std::string& dots, const CProfileNode* parent,
                            const std::vector<const CProfileNode*>& children) {
        const float parentTime = parent->Get_Total_Time();
        std::string text = dots + "----------------------------------\n" + dots +
                           Format("Profiling: %s (total running time: %.3f ms) ---\n",
                                  Velmora::GetStringFromSID(parent->Get_Name()).c_str(), parentTime);
        // Added up in float and in list order, because the finished text is compared exactly.
        float accumulated = 0.0f;
        for (std::size_t i = 0; i < children.size(); ++i)
        {
            const float time = children[i]->Get_Total_Time();
            accumulated += time;
            // The divisor 2.0 is the number of frames counted above: a child with 0.004 s prints
            // 0.002 s / frame.
            text += dots + Format("%d -- %s (%.2f %%) :: %.3f s / frame (%d calls)\n", static_cast<int>(i),
                                  Velmora::GetStringFromSID(children[i]->Get_Name()).c_str(),
                                  time / parentTime * 100.0f, time / 2.0, children[i]->Get_Total_Calls());
        }
        return text + dots +
               Format("Unaccounted: (%.3f %%) :: %.3f s\n", (parentTime - accumulated) / parentTime * 100.0f,
                      parentTime - accumulated);
    };
    // A parent's block is finished before the blocks of its children follow, three dots deeper per
    // level. Alpha and Delta have no children and so add no block.
    const std::string expected =
        section("", dump, {beta, alpha}) + section("...", beta, {gamma}) + section("......", gamma, {delta});
    EXPECT_EQ(Dump(dump, 0), expected);

    // Without a counted frame the per-frame figure is infinite and printed as such.
    CProfileManager::Reset();
    Start("Dump");
    Start("Alpha");
    Sleep(1);
    Stop();
    Stop();
    const std::vector<std::string> lines = Lines(Dump(dump, 0));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(lines[3], MatchesRegex(R"(1 -- Alpha \([0-9]+\.[0-9]{2} %\) :: inf s / frame \(1 calls\))"));
}

TEST_F(Profiler, DumpOfANodeWithoutChildrenPrintsNothing)
{
    Start("Leaf");
    Stop();
    CProfileNode* leaf = FindChild(CProfileManager::Get_Root(), "Leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(Dump(leaf, 0), "");
    // With an indent there must be no output either, not even the dots.
    EXPECT_EQ(Dump(leaf, 6), "");
}

TEST_F(Profiler, ParentWithoutTimeGivesZeroShares)
{
    // The parent is still open, so it has no time yet while its child has.
    Start("OpenParent");
    Start("ClosedChild");
    Sleep(2);
    Stop();
    // One counted frame makes the per-frame figure equal to the child's own time.
    CProfileManager::Increment_Frame_Counter();
    CProfileNode* parent = FindChild(CProfileManager::Get_Root(), "OpenParent");
    ASSERT_NE(parent, nullptr);
    const float childTime = FindChild(parent, "ClosedChild")->Get_Total_Time();
    ASSERT_GT(childTime, 0.0f);

    // The dump has to run before the parent is stopped, because stopping would give the parent its
    // time.
    const std::string output = Dump(parent, 3);
    Stop();
    // With a parent time of 0 the percentages print as 0 instead of dividing by it. The remainder
    // is 0 minus the child's time, hence negative, and children exceeding their parent bring the
    // extra unindented line.
    EXPECT_EQ(output, "...----------------------------------\n"
                      "...Profiling: OpenParent (total running time: 0.000 ms) ---\n" +
                          Format("...0 -- ClosedChild (0.00 %%) :: %.3f s / frame (1 calls)\n", childTime) +
                          "what's wrong\n" + Format("...Unaccounted: (0.000 %%) :: %.3f s\n", -childTime));
}

TEST_F(Profiler, DumpAllStartsAtTheRootWithTheTimeSinceReset)
{
    Start("DumpAll");
    Start("DumpAllSub");
    Sleep(1);
    Stop();
    Stop();
    testing::internal::CaptureStdout();
    CProfileManager::dumpAll();
    // Earlier tests leave their nodes under the root, so the number of lines and the index of
    // DumpAll depend on which tests ran. The checks below search for matching lines instead of
    // relying on positions, apart from the first two.
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());

    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "----------------------------------");
    EXPECT_THAT(lines[1], MatchesRegex(R"(Profiling: Root \(total running time: [0-9]+\.[0-9]{3} ms\) ---)"));
    // The frame counter has stood at zero since the setup, which is why the per-frame figure is
    // inf.
    EXPECT_THAT(lines,
                Contains(MatchesRegex(R"([0-9]+ -- DumpAll \([0-9]+\.[0-9]{2} %\) :: inf s / frame \(1 calls\))")));
    EXPECT_THAT(lines,
                Contains(MatchesRegex(R"(\.\.\.Profiling: DumpAll \(total running time: [0-9]+\.[0-9]{3} ms\) ---)")));
    EXPECT_THAT(lines,
                Contains(MatchesRegex(R"(\.\.\.0 -- DumpAllSub \([0-9]+\.[0-9]{2} %\) :: inf s / frame \(1 calls\))")));
    // A minus sign is accepted in both figures of the remainder.
    EXPECT_THAT(lines, Contains(MatchesRegex(R"(Unaccounted: \(-?[0-9]+\.[0-9]{3} %\) :: -?[0-9]+\.[0-9]{3} s)")));
}

TEST(ProfilerDeathTest, DumpOfTheRootWithoutChildrenPrintsNothing)
{
    // Nodes live as long as the process, so the bare root is only seen in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test program again for this statement, so the tree starts
    // empty there. The child process reports through its exit code: 0 when the root has no child
    // and the dump printed nothing, otherwise 1. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            CProfileManager::dumpAll();
            const std::string output = testing::internal::GetCapturedStdout();
            std::exit(CProfileManager::Get_Root()->Get_Child() == nullptr && output.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
