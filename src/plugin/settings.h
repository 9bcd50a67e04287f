// The settings file beside the module: the host's ring setting and our own.
#pragma once
#include <atomic>
#include <string>

#include "plugin/host_types.h"

namespace Json {
class Value;
}

class CustomConf {
public:
    CustomConf() { clear(); }
    void clear() { ringType = 0; }
    void toJson(Json::Value& value) const;
    void fromJson(const Json::Value& value);

    std::atomic<unsigned> ringType{0}; // 0..4, read by the comm thread
};

extern CustomConf customConf;

// Path of this module's own file, in UTF-8; empty when it cannot be had whole.
std::string GetModulePath();
// name with its extension replaced; empty when name has no extension.
std::string ReplaceFileExtension(const std::string& name, const std::string& extension);
// The settings file of the module at modulePath: its extension replaced by
// ".cfg"; empty when it has none.
std::string SettingsFileNameFor(const std::string& modulePath);
std::string GetSettingsFileName();
// The file's text as a save writes it, for these values ("\n" line ends;
// text mode makes them CR LF on Windows).
std::string SettingsText(int32_t ring, unsigned ringType);

// The host's side, behind GetPhoneSettings and SavePhoneSettings: the file's
// settings into the record (the defaults when it cannot be read; null is
// allowed), and the record with our own settings into the file (0, or -1).
void ReadPhoneSettings(PhoneSettings* settings);
int WritePhoneSettings(const PhoneSettings* settings);
