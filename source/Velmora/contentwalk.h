#pragma once

#include <osg/Object>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace Velmora {

/// Every object the model `root` holds, `root` first and each once, in `objects`: children,
/// drawables, state sets and both their attribute lists, uniforms, shaders, textures and their
/// images, callbacks, user data, animations, particle templates, terrain layers and node-valued
/// properties such as a rig's source geometry. They are found through the toolkit's serializers
/// of each class and, where a serializer reads with code of its own, through the class's own
/// members; never through a node's traversal, which may build content on the spot. Every object
/// must be of a class on the content list (those the sample data, the binding's components,
/// skinned and morphed characters and common exporters use, each of which the walk looks into):
/// false, with the reason in `why`, at the first that is not; nothing of that object is walked.
bool WalkContent(osg::Object& root, std::vector<osg::ref_ptr<osg::Object>>& objects, std::string& why);

}  // namespace Velmora
