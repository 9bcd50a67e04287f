#include "plugin/settings.h"

#include <stdio.h>

#include <limits>

#include <json/json.h>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/module_path.h"

// Json::Reader and Json::StyledWriter keep the file's layout exactly; newer
// jsoncpp versions call them deprecated.
#if defined(__GNUC__)
#define JSON_LEGACY_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define JSON_LEGACY_END _Pragma("GCC diagnostic pop")
#elif defined(_MSC_VER)
#define JSON_LEGACY_BEGIN __pragma(warning(push)) __pragma(warning(disable : 4996))
#define JSON_LEGACY_END __pragma(warning(pop))
#else
#define JSON_LEGACY_BEGIN
#define JSON_LEGACY_END
#endif

CustomConf customConf;

namespace {

const int kDefaultRing = 1;
const unsigned kMaxRingType = 4;

// Two saves on two host threads would share one temporary file, and the
// slower could write into the file the faster had just put in place. A read
// holds it too: Windows refuses to replace a file that is open.
PlatformLock fileLock;

#ifdef _WIN32
bool IsFolderSeparator(char c)
{
    return c == '\\';
}
#else
bool IsFolderSeparator(char c)
{
    return c == '\\' || c == '/';
}
#endif

// jsoncpp's integer reading (asInt / asUInt), without its exceptions: false
// for what it cannot convert (strings, arrays, objects, numbers out of range).
template <class T> bool ReadInteger(const Json::Value& v, T* out)
{
    const double lowest = double(std::numeric_limits<T>::min());
    const double highest = double(std::numeric_limits<T>::max());
    switch (v.type()) {
    case Json::nullValue:
        *out = 0;
        return true;
    case Json::booleanValue:
        *out = v.asBool() ? 1 : 0;
        return true;
    case Json::intValue: {
        Json::LargestInt i = v.asLargestInt();
        if (double(i) < lowest || double(i) > highest)
            return false;
        *out = static_cast<T>(i);
        return true;
    }
    case Json::uintValue: {
        Json::LargestUInt u = v.asLargestUInt();
        if (double(u) > highest)
            return false;
        *out = static_cast<T>(u);
        return true;
    }
    case Json::realValue: {
        double d = v.asDouble();
        if (!(d >= lowest && d <= highest))
            return false;
        *out = static_cast<T>(d); // cut toward zero
        return true;
    }
    default:
        return false;
    }
}

bool ReadWholeFile(const std::string& name, std::string& content)
{
    FILE* file = PlatformFileOpen(name.c_str(), "r");
    if (!file)
        return false;
    char chunk[4096];
    size_t got;
    try {
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
            content.append(chunk, got);
    } catch (...) {
        // Out of memory: closed all the same, or Windows refuses the next save.
        PlatformFileClose(file);
        throw;
    }
    PlatformFileClose(file);
    return true;
}

// Writes the text beside the file and then puts it in the file's place, so a
// failed or interrupted save leaves the old file whole, and no temporary file.
bool WriteFileAtomically(const std::string& name, const std::string& text)
{
    std::string temporary = name + ".tmp";
    FILE* file = PlatformFileOpen(temporary.c_str(), "w"); // text mode: CR LF on Windows
    if (!file)
        return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    written = fflush(file) == 0 && written;
    written = PlatformFileClose(file) && written;
    if (written && PlatformFileReplace(temporary.c_str(), name.c_str()))
        return true;
    PlatformFileRemove(temporary.c_str());
    return false;
}

void LoadSettings(PhoneSettings* settings)
{
    settings->ring = kDefaultRing;
    std::string name = GetSettingsFileName();
    if (name.empty())
        return;
    std::string content;
    {
        PlatformLockGuard guard(fileLock);
        ReadWholeFile(name, content);
    }

    // Several Windows editors start a file saved as UTF-8 with a byte order
    // mark; jsoncpp takes it for a broken text.
    size_t skip = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    Json::Value root;
    JSON_LEGACY_BEGIN
    Json::Reader reader;
    bool parsed = reader.parse(content.data() + skip, content.data() + content.size(), root, true);
    JSON_LEGACY_END
    if (!parsed || !root.isObject())
        return;
    int32_t ring;
    if (root.isMember("ring") && ReadInteger(root["ring"], &ring))
        settings->ring = ring;
    customConf.fromJson(root.isMember("customConf") ? root["customConf"] : Json::Value());
}

} // namespace

void CustomConf::toJson(Json::Value& value) const
{
    value = Json::Value(Json::objectValue);
    value["ringType"] = Json::Value(Json::UInt(ringType.load()));
}

void CustomConf::fromJson(const Json::Value& value)
{
    if (!value.isObject() || !value.isMember("ringType"))
        return;
    uint32_t type;
    if (ReadInteger(value["ringType"], &type) && type <= kMaxRingType)
        ringType = type;
}

std::string GetModulePath()
{
    // A path of the call's own: the host may read and save on two threads.
    std::string path;
    PlatformModuleFileName(&customConf, &path);
    return path;
}

std::string ReplaceFileExtension(const std::string& name, const std::string& extension)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (IsFolderSeparator(name[i]))
            return std::string(); // the dot belongs to a folder name
    return name.substr(0, dot) + extension;
}

std::string SettingsFileNameFor(const std::string& modulePath)
{
    return ReplaceFileExtension(modulePath, ".cfg");
}

std::string GetSettingsFileName()
{
    return SettingsFileNameFor(GetModulePath());
}

std::string SettingsText(int32_t ring, unsigned ringType)
{
    Json::Value root(Json::objectValue);
    root["ring"] = Json::Value(Json::Int(ring));
    CustomConf conf;
    conf.ringType = ringType;
    conf.toJson(root["customConf"]);
    JSON_LEGACY_BEGIN
    Json::StyledWriter writer;
    std::string text = writer.write(root);
    JSON_LEGACY_END
    return text;
}

void ReadPhoneSettings(PhoneSettings* settings)
{
    PhoneSettings ignored;
    if (!settings)
        settings = &ignored;
    try {
        LoadSettings(settings);
    } catch (...) {
        settings->ring = kDefaultRing; // out of memory: the defaults, never an exception
    }
}

int WritePhoneSettings(const PhoneSettings* settings)
{
    try {
        std::string text = SettingsText(settings ? settings->ring : kDefaultRing, customConf.ringType.load());
        std::string name = GetSettingsFileName();
        if (name.empty())
            return -1;
        PlatformLockGuard guard(fileLock);
        return WriteFileAtomically(name, text) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
