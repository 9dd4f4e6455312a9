/*
 * Stores text inline in a character array one longer than Capacity, so a terminator always fits
 * and c_str() stays valid. assign copies what fits, and every constructor goes through it.
 * Comparisons and concatenation work on the length-bounded view.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessivo
{

/** Text stored inline with a fixed capacity, so copying and assigning it never touches the heap. */
template <std::size_t Capacity> class FixedText
{
public:
    FixedText() = default;
    FixedText (std::string_view text) noexcept { assign (text); } // NOLINT: converts like std::string
    FixedText (const char* text) noexcept
    {
        // A null pointer becomes empty text.
        assign (text != nullptr ? std::string_view (text) : std::string_view());
    }
    FixedText (const std::string& text) noexcept { assign (std::string_view (text)); }

    /** Copies as much of the text as fits; false when some had to be left off. */
    bool assign (std::string_view text) noexcept
    {
        // Truncates to the capacity: with Capacity 8, "guitar bus" keeps "guitar b" and returns
        // false.
        length = std::min (text.size(), Capacity);
        std::copy_n (text.data(), length, chars.begin());
        // The terminator goes at the new length, so bytes left over from longer earlier text are
        // never read through c_str().
        chars[length] = '\0';
        return length == text.size();
    }

    static constexpr std::size_t capacity() noexcept { return Capacity; }
    std::size_t size() const noexcept { return length; }
    bool empty() const noexcept { return length == 0; }
    const char* c_str() const noexcept { return chars.data(); }
    std::string_view view() const noexcept { return { chars.data(), length }; }
    operator std::string_view() const noexcept { return view(); } // NOLINT: reads like std::string
    std::string str() const { return std::string (view()); }

    // Compares only the first length characters, so leftover bytes past the terminator do not
    // affect equality.
    friend bool operator== (const FixedText& a, const FixedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator!= (const FixedText& a, const FixedText& b) noexcept { return ! (a == b); }
    friend bool operator== (const FixedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator!= (const FixedText& a, std::string_view b) noexcept { return ! (a == b); }
    friend bool operator== (const FixedText& a, const char* b) noexcept
    {
        return a.view() == std::string_view (b);
    }
    friend bool operator!= (const FixedText& a, const char* b) noexcept { return ! (a == b); }
    friend std::string operator+ (const std::string& a, const FixedText& b) { return a + b.str(); }
    friend std::string operator+ (const char* a, const FixedText& b) { return a + b.str(); }

private:
    std::array<char, Capacity + 1> chars {};
    std::size_t length = 0;
};

} // namespace tessivo
