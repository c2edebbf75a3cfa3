// The section counter with exactly the operations of the fragment program's
// main, so that a probe runs its scene with the same ST, bit for bit.

float probeSectionCounter()
{
    float MT = ((ubo.time / 120.0) * 123.0) / 4.0;
    return MT / 2.0;
}
