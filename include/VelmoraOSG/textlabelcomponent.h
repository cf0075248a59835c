#pragma once

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>
#include <Velmora/types.h>

#include <VelmoraOSG/nodecomponent.h>

#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <cstddef>
#include <string>
#include <vector>

namespace osg {
class Geode;
}

namespace osgText {
class Text;
}

namespace VelmoraOSG {

class TextLabelSystem;

/// Screen-aligned text labels on an entity ("TextLabel"), addressed by index. Each label is a
/// text object drawn by the component's geode; Texts keeps every label's settings as a group so
/// that labels are stored with the entity, and the per-label setters update object and group.
/// Character heights are screen pixels, the same at any distance: a world-sized 0.5 is invisible.
/// In code, Create(index) comes first: a setter on a label not yet created changes nothing.
class TextLabelComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId TextsId;
    static const Velmora::StringId AlwaysOnTopId;
    /// The members of a label group in Texts.
    static const Velmora::StringId TextId;
    static const Velmora::StringId ColorId;
    static const Velmora::StringId BackdropColorId;
    static const Velmora::StringId VisibleId;
    static const Velmora::StringId HighlightedId;
    static const Velmora::StringId OffsetId;
    static const Velmora::StringId CharacterHeightId;
    static const Velmora::StringId FontId;
    static const Velmora::StringId AlignmentId;
    /// The names Alignment takes, indexed by the toolkit's alignment value.
    static const std::vector<std::string>& AlignmentNames();

    /// Create refuses an index at or above the larger of this and the number of Texts elements,
    /// so that a script cannot make the component allocate without bound.
    static constexpr std::size_t MaxCreatedLabels = 65536;
    /// SetText keeps at most this many bytes of a label's UTF-8 text, cut before a character
    /// that does not fit whole, and logs an error past it: the text object spends some 150 bytes
    /// a character, so a label stays below a megabyte.
    static constexpr std::size_t MaxTextBytes = 4096;

    TextLabelComponent();
    ~TextLabelComponent() override;

    /// Sets every label's visibility to the system's Enabled (true without a system).
    void Finished() override;
    Velmora::ComponentType GetType() const override;
    /// Records the entity on the node and remembers the entity manager's text-label system.
    void OnAddedToEntity(Velmora::Entity& entity) override;
    virtual bool IsInstanceOf(Velmora::ComponentType type) const;

    /// Makes the label at the index unless it exists, and appends default groups to Texts until
    /// it has an element for the index. Logs an error and changes nothing for an index at or
    /// above the larger of MaxCreatedLabels and the number of Texts elements.
    void Create(unsigned index);
    /// Drops the label's text object; its group stays in Texts.
    void Destroy(unsigned index);
    /// Drops every text object; Texts stays as it is.
    void ClearAll();

    /// The setters change an existing label only (made by Create or Texts; otherwise the value is
    /// dropped without a record) and write the value into the same-named member of its group in
    /// Texts, when the group has that member.
    void SetVisible(unsigned index, bool visible);
    void SetText(unsigned index, const std::string& text);
    void SetColor(unsigned index, const osg::Vec4f& color);
    void SetBackdropColor(unsigned index, const osg::Vec4f& color);
    void SetOffset(unsigned index, const osg::Vec3f& offset);
    /// In screen pixels. Create makes a label 22 high; the group it appends to Texts says 30,
    /// which the label gets once Texts is set again (a saved label that is loaded back).
    void SetCharacterHeight(unsigned index, float height);
    /// The font is read as a font asset (found on the data paths, ttf or otf); one that cannot
    /// be had leaves the text object's default font and is logged once per name in a row.
    void SetFont(unsigned index, const std::string& font);
    /// Outline backdrop when true, none when false.
    void SetHighlighted(unsigned index, bool highlighted);
    /// An unknown name leaves the alignment as it is but is still written into the group; it is
    /// logged once per name in a row.
    void SetAlignment(unsigned index, const std::string& name);

    /// The getters read the text objects; for a missing label they return false, "Error",
    /// zero vectors and 0.
    bool GetVisible(unsigned index) const;
    std::string GetText(unsigned index) const;
    bool GetHighlighted(unsigned index) const;
    osg::Vec4f GetColor(unsigned index) const;
    osg::Vec4f GetBackdropColor(unsigned index) const;
    osg::Vec3f GetOffset(unsigned index) const;
    float GetCharacterHeight(unsigned index) const;
    /// The resolved file name of the label's font; "Error" also for a label without font.
    std::string GetFont(unsigned index) const;
    /// "UNKNOWN" for an alignment without a name.
    std::string GetAlignment(unsigned index) const;

    /// SetVisible on every label slot.
    void SetAllVisible(bool visible);

    /// Stores copies of the groups and rebuilds every label from them. An element that is not a
    /// group gets no label; a missing member leaves the text object's default.
    void SetTexts(const Velmora::PropertyVector& groups);
    Velmora::PropertyVector GetTexts() const;

    /// Depth test off when true, on when false.
    void SetAlwaysOnTop(bool alwaysOnTop);
    bool GetAlwaysOnTop() const;

private:
    osg::Geode* GetGeode() const;
    osgText::Text* GetLabel(unsigned index) const;
    /// When the label at the index exists: applies the value to it, then writes the value into
    /// the member of the group at that index of Texts, when that group has the member.
    template <typename ApplyToLabel, typename WriteToMember>
    void UpdateLabel(unsigned index, Velmora::StringId member, const ApplyToLabel& apply,
                     const WriteToMember& write);

    Velmora::DynamicArrayProperty mTextsProperty;
    Velmora::ArrayProperty mTexts;
    std::size_t mNumTexts = 0;
    Velmora::DynamicBoolProperty mAlwaysOnTopProperty;
    bool mAlwaysOnTop = true;
    std::vector<osg::ref_ptr<osgText::Text>> mLabels;
    TextLabelSystem* mSystem = nullptr;
    /// The last font and alignment names logged as unusable, so a repeated cause logs once.
    std::string mReportedFont;
    std::string mReportedAlignment;
};

/// The entity system of text labels: a global Enabled switch over every label, and the script
/// functions "create", "destroy", "setText", "setOffset", "setAlignment", "setColor",
/// "setBackdropColor" and "setHighlighted" (entity id, label index[, value]), each returning true.
class TextLabelSystem : public Velmora::DefaultEntitySystem<TextLabelComponent>, public Velmora::ScriptAccessor
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId EnabledId;

    explicit TextLabelSystem(Velmora::EntityManager& entityManager);

    /// Shows or hides every label of every component.
    void SetEnabled(bool enabled);
    bool GetEnabled() const;

private:
    /// The label component of the entity named by the first argument, or null. With fewer than
    /// `count` arguments it logs the usage of `name` and returns null.
    TextLabelComponent* ScriptTarget(const std::string& name, std::size_t count,
                                     const std::vector<const Velmora::Property*>& arguments);

    Velmora::Property* ScriptCreate(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptDestroy(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptSetText(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptSetOffset(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptSetAlignment(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptSetColor(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptSetBackdropColor(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptSetHighlighted(const std::vector<const Velmora::Property*>& arguments);

    Velmora::DynamicBoolProperty mEnabledProperty;
    bool mEnabled = true;
};

}  // namespace VelmoraOSG
