#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace tessivo
{

/** A list with storage for at most Capacity elements inside the object: it never allocates. A push past
    the capacity is refused and counted, so a checker can still tell how many were offered. */
template <typename T, std::size_t Capacity> class FixedList
{
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    FixedList() = default;
    FixedList (std::initializer_list<T> initial) noexcept
    {
        for (const auto& item : initial)
            push_back (item);
    }

    /** False, and the item counted as refused, when the list is full. */
    bool push_back (const T& item) noexcept
    {
        if (count == Capacity)
        {
            ++refused;
            return false;
        }
        items[count++] = item;
        return true;
    }

    /** Replaces the contents with the range, refusing what does not fit. */
    template <typename Iterator> void assign (Iterator first, Iterator last) noexcept
    {
        clear();
        for (; first != last; ++first)
            push_back (*first);
    }

    /** Removes one element, keeping the order of the rest. */
    T* erase (T* position) noexcept
    {
        for (T* next = position + 1; next != end(); ++next)
            *(next - 1) = *next;
        --count;
        return position;
    }

    void clear() noexcept
    {
        count = 0;
        refused = 0;
    }

    /** Keeps the first n elements. */
    void truncate (std::size_t n) noexcept { count = n < count ? n : count; }

    static constexpr std::size_t capacity() noexcept { return Capacity; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    /** Elements offered beyond the capacity since the last clear. */
    std::size_t refusedCount() const noexcept { return refused; }

    T* begin() noexcept { return items.data(); }
    T* end() noexcept { return items.data() + count; }
    const T* begin() const noexcept { return items.data(); }
    const T* end() const noexcept { return items.data() + count; }
    T& operator[] (std::size_t i) noexcept { return items[i]; }
    const T& operator[] (std::size_t i) const noexcept { return items[i]; }
    T& front() noexcept { return items[0]; }
    const T& front() const noexcept { return items[0]; }
    T& back() noexcept { return items[count - 1]; }
    const T& back() const noexcept { return items[count - 1]; }

    friend bool operator== (const FixedList& a, const FixedList& b) noexcept
    {
        if (a.count != b.count || a.refused != b.refused)
            return false;
        for (std::size_t i = 0; i < a.count; ++i)
            if (! (a.items[i] == b.items[i]))
                return false;
        return true;
    }
    friend bool operator!= (const FixedList& a, const FixedList& b) noexcept { return ! (a == b); }

private:
    std::array<T, Capacity> items {};
    std::size_t count = 0;
    std::size_t refused = 0;
};

} // namespace tessivo
