#include "check/settings_read.h"

#include <json/json.h>

// Json::Reader is the plug-in's own reader; newer jsoncpp calls it deprecated.
#if defined(__GNUC__)
#define JSON_LEGACY_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define JSON_LEGACY_END _Pragma("GCC diagnostic pop")
#else
#define JSON_LEGACY_BEGIN
#define JSON_LEGACY_END
#endif

namespace {

bool HasComments(const Json::Value& value)
{
    if (value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
        value.hasComment(Json::commentAfter))
        return true;
    if (value.isObject() || value.isArray())
        for (const Json::Value& member : value)
            if (HasComments(member))
                return true;
    return false;
}

// Line and column (from 1) of a byte offset, in letters as an editor counts
// them: a byte order mark is none, nor is each byte of a UTF-8 letter.
std::string Where(const std::string& bytes, size_t offset)
{
    size_t line = 1, column = 1;
    for (size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; i < offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++line;
            column = 1;
        } else if (bytes[i] != '\r' && (bytes[i] & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

SettingsReading ReadAsThePluginDoes(const std::string& bytes)
{
    SettingsReading reading;
    // The plug-in passes over the byte order mark an editor puts before UTF-8.
    const size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const size_t first = bytes.find_first_not_of(" \t\r\n", skip);
    if (first == std::string::npos)
        return reading;
    Json::Value root;
    JSON_LEGACY_BEGIN
    Json::Reader reader;
    if (!reader.parse(bytes.data() + skip, bytes.data() + bytes.size(), root, true)) {
        reading.readable = false;
        std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
        reading.stoppedAt = errors.empty()
                                ? "where jsoncpp stopped"
                                : Where(bytes, skip + size_t(errors[0].offset_start)) + ": " + errors[0].message;
        if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)
            reading.stoppedAt += " (it is saved as UTF-16, \"Unicode\": save it as UTF-8)";
        return reading;
    }
    JSON_LEGACY_END
    // Text that is not one object, { ... }, gives the plug-in no settings: it
    // takes its defaults, and a save would put them in its place.
    if (!root.isObject()) {
        reading.readable = false;
        reading.stoppedAt = Where(bytes, first) + ": the settings are not one object in braces, { ... }";
        return reading;
    }
    for (const std::string& name : root.getMemberNames()) {
        if (name != "ring" && name != "customConf")
            reading.dropped.push_back(name);
    }
    const Json::Value conf = root.get("customConf", Json::Value());
    // As the plug-in reads it: null 0, true 1, a fraction cut toward zero;
    // only 0 to 4 taken.
    if (conf.isObject() && conf.isMember("ringType")) {
        const Json::Value& ringType = conf["ringType"];
        double value = ringType.isNull()      ? 0
                       : ringType.isBool()    ? (ringType.asBool() ? 1 : 0)
                       : ringType.isNumeric() ? ringType.asDouble()
                                              : -1;
        if (value >= 0 && value < 5)
            reading.ringType = int(value);
    }
    if (conf.isObject()) {
        for (const std::string& name : conf.getMemberNames())
            if (name != "ringType")
                reading.dropped.push_back("customConf." + name);
    }
    if (HasComments(root))
        reading.dropped.push_back("its comments");
    return reading;
}
