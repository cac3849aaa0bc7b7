#pragma once
// Large arrays that a load fills at once: their pages are mapped in one call
// instead of one page fault at a time, which costs more than the filling on a
// virtual machine.

#include <cstddef>
#include <vector>

// Asks the system to map [data, data + bytes) for writing now, in large pages
// where it can. A hint: nothing happens where the system cannot.
void PrefaultForWriting(void* data, std::size_t bytes);

// reserve() and prefault a vector's whole capacity.
template <typename T>
void ReservePrefaulted(std::vector<T>& v, std::size_t count)
{
    v.reserve(count);
    PrefaultForWriting(v.data(), v.capacity() * sizeof(T));
}
