#version 120

// Skins a vertex with up to four bones. Each boneWeight attribute carries two pairs of
// (palette index, weight); nbBonesPerVertex tells how many pairs are in use. The palette
// holds each bone's matrix from the geometry's space to its animated pose.

uniform mat4 matrixPalette[MAX_MATRIX];
uniform int nbBonesPerVertex;

attribute vec4 boneWeight0;
attribute vec4 boneWeight1;

varying vec3 eyeNormal;

vec4 skinnedPosition = vec4(0.0);
vec3 skinnedNormal = vec3(0.0);

void addInfluence(vec2 indexWeight)
{
    mat4 bone = matrixPalette[int(indexWeight.x)];
    skinnedPosition += indexWeight.y * (bone * gl_Vertex);
    skinnedNormal += indexWeight.y * (mat3(bone) * gl_Normal);
}

void main()
{
    if (nbBonesPerVertex > 0) addInfluence(boneWeight0.xy);
    if (nbBonesPerVertex > 1) addInfluence(boneWeight0.zw);
    if (nbBonesPerVertex > 2) addInfluence(boneWeight1.xy);
    if (nbBonesPerVertex > 3) addInfluence(boneWeight1.zw);

    eyeNormal = gl_NormalMatrix * skinnedNormal;
    gl_FrontColor = gl_Color;
    gl_Position = gl_ModelViewProjectionMatrix * skinnedPosition;
}
