// The atomics shared between threads: the comm thread's protocol (its state
// word, the running thread's identity, the kept handle, the in-use object)
// and the HID layer's writes left to the system (their list and their
// count, shared by every HidDevice of the module). In the product
// they are std::atomic itself. In the simulated build each operation is
// first a switch point of the schedule explorer (testbed/sim/sim_explore.h),
// so that another thread may run between any two of them, as on a real
// machine it can: a compare-exchange split into a load and a later store is
// then a window the explorer opens. The build chooses (cmake/native.cmake
// defines VOIP1511_ATOMIC_SWITCH_POINTS); nothing chooses at run time.
#pragma once
#include <atomic>

#if VOIP1511_ATOMIC_SWITCH_POINTS

// Before each operation of a PlatformAtomic: where the explorer may hand the
// turn to another thread; `what` names the operation. At once outside a run
// of the explorer. Defined by the simulated platform (and by any back end
// built with the switch points, as a function that does nothing).
void PlatformAtomicSwitch(const char* what);

// std::atomic's operations these atomics use, in its sequentially consistent
// order, each after its switch point.
template <typename T> class PlatformAtomic {
public:
    constexpr PlatformAtomic(T initial) :
        value(initial)
    {
    }
    PlatformAtomic(const PlatformAtomic&) = delete;
    PlatformAtomic& operator=(const PlatformAtomic&) = delete;

    T load()
    {
        PlatformAtomicSwitch("atomic load");
        return value.load();
    }
    void store(T desired)
    {
        PlatformAtomicSwitch("atomic store");
        value.store(desired);
    }
    T exchange(T desired)
    {
        PlatformAtomicSwitch("atomic exchange");
        return value.exchange(desired);
    }
    bool compare_exchange_weak(T& expected, T desired)
    {
        PlatformAtomicSwitch("atomic compare-exchange");
        return value.compare_exchange_weak(expected, desired);
    }
    bool compare_exchange_strong(T& expected, T desired)
    {
        PlatformAtomicSwitch("atomic compare-exchange");
        return value.compare_exchange_strong(expected, desired);
    }
    T fetch_add(T arg)
    {
        PlatformAtomicSwitch("atomic fetch-add");
        return value.fetch_add(arg);
    }
    T fetch_sub(T arg)
    {
        PlatformAtomicSwitch("atomic fetch-sub");
        return value.fetch_sub(arg);
    }

private:
    std::atomic<T> value;
};

#else

template <typename T> using PlatformAtomic = std::atomic<T>;

#endif
