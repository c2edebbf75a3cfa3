#version 450
#extension GL_GOOGLE_include_directive : require

// The scenes with the other operand winning every min, max and clamp that
// meets a NaN.

#define NAN_WINS 0
#include "nan_order.glsl"
