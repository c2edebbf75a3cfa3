#version 450
#extension GL_GOOGLE_include_directive : require

// The scenes with a NaN operand winning every min, max and clamp.

#define NAN_WINS 1
#include "nan_order.glsl"
