// The logger: one printf-style line per call, handed to the host's log callback.
#pragma once

#if defined(__GNUC__) && defined(__MINGW32__)
#define LOG_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define LOG_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define LOG_PRINTF_FORMAT(f, a)
#endif

template <class T> class CSingleton {
public:
    // Created on first use and never destroyed. No lock: only the comm thread logs.
    static T* Instance()
    {
        if (!instance)
            instance = new T;
        return instance;
    }

protected:
    CSingleton() = default;
    virtual ~CSingleton() = default;

private:
    static T* instance;
};

template <class T> T* CSingleton<T>::instance = nullptr;

class CLog : public CSingleton<CLog> {
public:
    // Format must not end in a line feed: Log adds one. Lines are cut to 1021
    // characters of text. Allocates nothing.
    void Log(const char* format, ...) LOG_PRINTF_FORMAT(2, 3);
};
