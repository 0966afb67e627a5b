// The surface's fragment shader, for both the frame quad and the lines, without uniforms.
//
// Whatever is not in use reads as opaque black (0, 0, 0, 1): a disabled colour attribute gives
// that default, and so does sampling with no texture bound. The quad draws with the colour
// attribute disabled and the lines with no texture, so texture + colour - (0, 0, 0, 1) is the
// texture's colour on the quad and the line colour, alpha included, on the lines.
precision mediump float;

varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentColor;

uniform sampler2D pixelTexture;

void main()
{
    gl_FragColor = texture2D(pixelTexture, fragmentTextureCoordinate) + fragmentColor - vec4(0.0, 0.0, 0.0, 1.0);
}
