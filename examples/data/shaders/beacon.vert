#version 120

// Passes the model-space height and the eye-space normal on to the beacon's fragment shader.

varying float height;
varying vec3 eyeNormal;

void main()
{
    height = gl_Vertex.z;
    eyeNormal = gl_NormalMatrix * gl_Normal;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
