#version 120

// Paints the beacon with magenta and white bands that climb it, a third of a unit a second.

uniform float osg_SimulationTime;

varying float height;
varying vec3 eyeNormal;

void main()
{
    float band = step(0.5, fract(height * 2.0 - osg_SimulationTime * 0.66));
    vec3 colour = mix(vec3(0.9, 0.1, 0.7), vec3(0.95, 0.95, 0.95), band);
    float facing = abs(normalize(eyeNormal).z);
    gl_FragColor = vec4(colour * (0.45 + 0.55 * facing), 1.0);
}
