/*
 * Measures how often named stretches of code run and how long they take, as a tree that follows
 * their nesting, and prints it. Start_Profile moves the shared CurrentNode down to the child of
 * that name, and Stop_Profile moves it back up once the outermost call of that node has ended, so
 * the two must be paired in nesting order. Reset zeroes the figures but keeps the nodes, and
 * starts the clock against which the dump measures the root. The dump walks the tree with an
 * iterator whose position it restores after each child.
 */
#include <Velmora/profiler.h>

#include <Velmora/stringid.h>

#include <osg/Timer>

#include <cstdio>
#include <limits>

namespace {

std::uint64_t CurrentTick()
{
    return osg::Timer().tick();
}

// The toolkit's timer ticks in microseconds on this platform.
float SecondsSince(std::uint64_t startTick)
{
    // The subtraction is done on integers, so the large tick values lose nothing before the cast
    // to float. A difference of 2500 ticks gives 0.0025 s.
    return static_cast<float>(static_cast<float>(CurrentTick() - startTick) / 1000000.0);
}

// Shares of a parent time that is (almost) zero print as 0 instead of dividing by it.
float PercentOf(float part, float whole)
{
    // A negative whole also fails this test and gives 0.
    if (whole > std::numeric_limits<double>::epsilon())
    {
        return part / whole * 100.0f;
    }
    return 0.0f;
}

void PrintIndent(int spacing)
{
    for (int i = 0; i < spacing; ++i)
    {
        std::printf(".");
    }
}

}  // namespace

CProfileNode::CProfileNode(Velmora::StringId name, CProfileNode* parent)
    : mName(name)
    , mParent(parent)
{
}

CProfileNode::~CProfileNode() = default;

// Finds the child by a linear walk, or creates it on first use. New nodes go to the front, so
// siblings are listed newest first. Nodes stay at their heap address, which lets CurrentNode point
// at them.
CProfileNode* CProfileNode::Get_Sub_Node(Velmora::StringId name)
{
    for (CProfileNode* child = mChild.get(); child != nullptr; child = child->mSibling.get())
    {
        if (child->mName == name)
        {
            return child;
        }
    }
    auto node = std::make_unique<CProfileNode>(name, this);
    // The old list must hang on the new node before mChild is overwritten, since that assignment
    // would otherwise destroy it.
    node->mSibling = std::move(mChild);
    mChild = std::move(node);
    return mChild.get();
}

// Clears this node, the siblings after it and all their descendants: a loop along the siblings,
// recursion into the children. Recursion counters and start ticks stay, so samples that are open
// now can still be closed.
void CProfileNode::Reset()
{
    for (CProfileNode* node = this; node != nullptr; node = node->mSibling.get())
    {
        node->mTotalCalls = 0;
        node->mTotalTime = 0.0f;
        if (node->mChild)
        {
            node->mChild->Reset();
        }
    }
}

void CProfileNode::Call()
{
    ++mTotalCalls;
    // Only the outermost call takes the start tick; a recursive call would otherwise restart the
    // clock and lose the time already spent.
    if (mRecursionCounter++ == 0)
    {
        mStartTick = CurrentTick();
    }
}

bool CProfileNode::Return()
{
    // A call count of zero here means Reset ran while the sample was open. Its time is then
    // dropped, as the start tick lies before the reset.
    if (--mRecursionCounter == 0 && mTotalCalls != 0)
    {
        mTotalTime += SecondsSince(mStartTick);
    }
    return mRecursionCounter == 0;
}

CProfileIterator::CProfileIterator(CProfileNode* start)
    : mCurrentParent(start)
    , mCurrentChild(start->Get_Child())
{
}

void CProfileIterator::First()
{
    mCurrentChild = mCurrentParent->Get_Child();
}

void CProfileIterator::Next()
{
    if (mCurrentChild != nullptr)
    {
        mCurrentChild = mCurrentChild->Get_Sibling();
    }
}

bool CProfileIterator::Is_Done() const
{
    return mCurrentChild == nullptr;
}

// Makes the child at the given position the new parent. With children A, B, C, index 2 enters C. A
// negative index or one past the end leaves the parent as it was and the iterator done.
void CProfileIterator::Enter_Child(int index)
{
    mCurrentChild = mCurrentParent->Get_Child();
    for (; mCurrentChild != nullptr && index > 0; --index)
    {
        mCurrentChild = mCurrentChild->Get_Sibling();
    }
    if (mCurrentChild == nullptr || index < 0)
    {
        mCurrentChild = nullptr;
        return;
    }
    mCurrentParent = mCurrentChild;
    mCurrentChild = mCurrentParent->Get_Child();
}

// Goes up one level, or stays at a node without a parent, and rewinds to the first child; the
// earlier position among the siblings is not restored.
void CProfileIterator::Enter_Parent()
{
    if (mCurrentParent->Get_Parent() != nullptr)
    {
        mCurrentParent = mCurrentParent->Get_Parent();
    }
    mCurrentChild = mCurrentParent->Get_Child();
}

CProfileNode CProfileManager::Root(Velmora::SID("Root"), nullptr);
CProfileNode* CProfileManager::CurrentNode = &CProfileManager::Root;
int CProfileManager::FrameCounter = 0;
std::uint64_t CProfileManager::ResetTime = 0;

void CProfileManager::Start_Profile(Velmora::StringId name)
{
    // A sample with the current node's own name is taken as direct recursion and counted on that
    // node, so A calling A does not grow a chain of nested A nodes.
    if (name != CurrentNode->Get_Name())
    {
        CurrentNode = CurrentNode->Get_Sub_Node(name);
    }
    CurrentNode->Call();
}

void CProfileManager::Stop_Profile()
{
    // The root has nowhere to go up to; staying there keeps a current node for the next sample.
    if (CurrentNode->Return() && CurrentNode->Get_Parent() != nullptr)
    {
        CurrentNode = CurrentNode->Get_Parent();
    }
}

// Must run before a dump for the root's time to mean anything, because ResetTime is 0 until then.
void CProfileManager::Reset()
{
    Root.Reset();
    FrameCounter = 0;
    ResetTime = CurrentTick();
}

void CProfileManager::Increment_Frame_Counter()
{
    ++FrameCounter;
}

float CProfileManager::Get_Time_Since_Reset()
{
    return SecondsSince(ResetTime);
}

// Prints one block for the iterator's parent, then one for each child that has children itself. A
// node without children prints nothing of its own; its line stands in its parent's block.
void CProfileManager::dumpRecursive(CProfileIterator* iterator, int spacing)
{
    iterator->First();
    if (iterator->Is_Done())
    {
        return;
    }

    const CProfileNode* parent = iterator->Get_Current_Parent();
    // The root is timed from the last reset, not by its own total, as samples normally run below
    // it.
    const float parentTime =
        parent->Get_Parent() == nullptr ? Get_Time_Since_Reset() : parent->Get_Total_Time();
    const int frames = FrameCounter;

    PrintIndent(spacing);
    std::printf("----------------------------------\n");
    PrintIndent(spacing);
    // The figure is in seconds although the label reads ms: tools that read the dump match this text.
    std::printf("Profiling: %s (total running time: %.3f ms) ---\n",
                Velmora::GetStringFromSID(parent->Get_Name()).c_str(), parentTime);

    float accumulatedTime = 0.0f;
    int childCount = 0;
    for (; !iterator->Is_Done(); iterator->Next(), ++childCount)
    {
        const CProfileNode* child = iterator->Get_Current_Child();
        const float childTime = child->Get_Total_Time();
        accumulatedTime += childTime;
        PrintIndent(spacing);
        // With no frame counted the per-frame figure is inf (or nan for no time), printed as such.
        std::printf("%d -- %s (%.2f %%) :: %.3f s / frame (%d calls)\n", childCount,
                    Velmora::GetStringFromSID(child->Get_Name()).c_str(), PercentOf(childTime, parentTime),
                    static_cast<double>(childTime) / frames, child->Get_Total_Calls());
    }

    // Possible when the parent's sample is still open: its total lacks the running call, while its
    // finished children are already counted. The unaccounted time below then comes out negative.
    if (accumulatedTime > parentTime)
    {
        std::printf("what's wrong\n");
    }
    PrintIndent(spacing);
    std::printf("%s (%.3f %%) :: %.3f s\n", "Unaccounted:", PercentOf(parentTime - accumulatedTime, parentTime),
                parentTime - accumulatedTime);

    // A second pass, so that a block is complete before the nested ones start. Entering by index
    // counts from the first child each time, which makes up for Enter_Parent rewinding the
    // iterator.
    for (int index = 0; index < childCount; ++index)
    {
        iterator->Enter_Child(index);
        dumpRecursive(iterator, spacing + 3);
        iterator->Enter_Parent();
    }
}

void CProfileManager::dumpAll()
{
    CProfileIterator iterator(&Root);
    dumpRecursive(&iterator, 0);
}
