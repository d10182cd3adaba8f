// Lines whose first non-blank character is '@' are directives; the rest is GLSL.
@technique technique0
@common
uniform sampler2D textureFore;
uniform float alpha;
uniform vec3 tint;
@pass p0 blend
void main() {
    result = texture(textureFore, texCoord1);
    result.rgb *= tint;
    result.a *= alpha;
}
