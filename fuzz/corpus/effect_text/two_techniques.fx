@technique other
@pass first
void main() { result = vec4(1.0); }
@technique technique0
@common
uniform sampler2D textureFore;
uniform sampler2D textureMask;
uniform float weights[4];
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
@pass p0 blend
void main() {
    vec4 c = texture(textureFore, texCoord1);
    result = vec4(vec3(luma(c.rgb)) * weights[0], c.a * texture(textureMask, texCoord1).a);
}
@pass p1
void main() { result = texture(textureFore, texCoord0); }
