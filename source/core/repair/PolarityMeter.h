#pragma once

namespace tessivo
{

/** The correlation of a stereo pair below a few hundred hertz, where the two channels of any stereo recording
    agree most: strongly negative means one channel is inverted. */
class PolarityMeter
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** -1..1; 0 before anything was heard. */
    double correlation() const noexcept;
    double seconds() const noexcept { return heardSeconds; }

private:
    double rate = 48000.0;
    double coefficient = 0.0;
    // The low-passes run on averages of this many samples: nothing above a few kilohertz is wanted.
    int stride = 1;
    int filled = 0;
    float leftSum = 0.0f, rightSum = 0.0f;
    // Two one-pole low-passes per channel.
    double left1 = 0.0, left2 = 0.0, right1 = 0.0, right2 = 0.0;
    double leftSquares = 0.0, rightSquares = 0.0, products = 0.0;
    double heardSeconds = 0.0;
};

} // namespace tessivo
