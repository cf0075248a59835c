#pragma once

#include <Velmora/types.h>

#include <cstdint>
#include <memory>

/// One named sample of the profiling tree: its calls and seconds since the last reset.
/// A node owns its first child and its next sibling; the children of a node form a list
/// through the sibling links, newest first.
class CProfileNode
{
public:
    CProfileNode(Velmora::StringId name, CProfileNode* parent);
    ~CProfileNode();
    CProfileNode(const CProfileNode&) = delete;
    CProfileNode& operator=(const CProfileNode&) = delete;

    /// The child with the name; a new child is created at the head of the list when there is none.
    CProfileNode* Get_Sub_Node(Velmora::StringId name);

    /// Zeroes calls and time of this node, its descendants and its later siblings with theirs.
    /// An open sample keeps its start tick and depth, so it still closes correctly.
    void Reset();

    /// Counts a call; the outermost call of a nesting starts the clock.
    void Call();

    /// Closes one call; true when the outermost call closed (its span is then added to the time,
    /// unless a reset since has zeroed the calls).
    bool Return();

    Velmora::StringId Get_Name() const { return mName; }
    int Get_Total_Calls() const { return mTotalCalls; }
    float Get_Total_Time() const { return mTotalTime; }
    CProfileNode* Get_Parent() const { return mParent; }
    CProfileNode* Get_Child() const { return mChild.get(); }
    CProfileNode* Get_Sibling() const { return mSibling.get(); }

private:
    Velmora::StringId mName;
    int mTotalCalls = 0;
    float mTotalTime = 0.0f;
    std::uint64_t mStartTick = 0;
    int mRecursionCounter = 0;
    CProfileNode* mParent;
    std::unique_ptr<CProfileNode> mChild;
    std::unique_ptr<CProfileNode> mSibling;
};

/// Cursor over the children of one node of the profiling tree; it owns nothing.
class CProfileIterator
{
public:
    explicit CProfileIterator(CProfileNode* start);

    void First();

    /// Moves to the next sibling; does nothing once the cursor is past the last child.
    void Next();

    bool Is_Done() const;

    /// Descends into the child at the index (0 is the first child). Without such a child the
    /// parent stays and the cursor is done.
    void Enter_Child(int index);

    /// Goes up to the parent's parent and back to its first child; at the root the parent stays.
    void Enter_Parent();

    CProfileNode* Get_Current_Parent() const { return mCurrentParent; }

    /// The child under the cursor; null when the cursor is done.
    CProfileNode* Get_Current_Child() const { return mCurrentChild; }

private:
    CProfileNode* mCurrentParent;
    CProfileNode* mCurrentChild;
};

/// Process-wide hierarchical profiler for one thread: Start_Profile and Stop_Profile bracket
/// a region, nested regions become child samples, and dumpAll prints the tree on standard
/// output. The tree lives until process exit; Reset clears the figures but keeps the nodes.
class CProfileManager
{
public:
    /// Opens a sample below the current one; the name of the current sample re-enters it.
    static void Start_Profile(Velmora::StringId name);

    /// Closes the innermost open sample. Closing the root itself leaves the root current.
    static void Stop_Profile();

    static void Reset();
    static void Increment_Frame_Counter();
    static float Get_Time_Since_Reset();

    /// Prints the children of the iterator's parent with per-frame figures, then each child's
    /// own children one level deeper; a parent without children prints nothing.
    static void dumpRecursive(CProfileIterator* iterator, int spacing);
    static void dumpAll();

    static CProfileNode* Get_Root() { return &Root; }
    static CProfileNode* Get_Current_Node() { return CurrentNode; }
    static int Get_Frame_Count_Since_Reset() { return FrameCounter; }

private:
    static CProfileNode Root;
    static CProfileNode* CurrentNode;
    static int FrameCounter;
    static std::uint64_t ResetTime;
};
