// The surface's vertex shader: positions arrive in clip space; the texture coordinate and the
// colour pass through to the fragment shader.
attribute vec4 position;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;

varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentColor;

void main()
{
    gl_Position = position;
    fragmentTextureCoordinate = textureCoordinate;
    fragmentColor = vertexColor;
}
