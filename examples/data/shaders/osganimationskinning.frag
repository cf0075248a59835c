#version 120

// Shades a skinned surface with its vertex colour, dimmed where it turns away from the viewer.

varying vec3 eyeNormal;

void main()
{
    float facing = abs(normalize(eyeNormal).z);
    gl_FragColor = vec4(gl_Color.rgb * (0.25 + 0.75 * facing), gl_Color.a);
}
