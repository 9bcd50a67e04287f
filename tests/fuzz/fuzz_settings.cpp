// The settings file: any bytes as the file's content through GetPhoneSettings.
// It must never throw; ring must be what jsoncpp's own conversion makes of
// the file's "ring", or the default 1 where jsoncpp cannot convert it;
// ringType stays 0..4 and changes only to a value the file spells. A save
// after any read writes the six-line layout, and reading that back gives the
// same two values.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <json/json.h>

#include "plugin/exports/phone.h"
#include "plugin/settings.h"
#include "testbed/sim/sim_system.h"
#include "tests/support/fuzz_input.h"

namespace {

std::string folder;
std::string fileName;

void RemoveFolder()
{
    remove(fileName.c_str());
    remove((fileName + ".tmp").c_str());
    rmdir(folder.c_str());
}

void WriteFile(const uint8_t* data, size_t size)
{
    FILE* f = fopen(fileName.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", fileName.c_str());
    FUZZ_CHECK(fwrite(data, 1, size, f) == size, "short write");
    fclose(f);
}

std::string ReadFile()
{
    std::string out;
    FILE* f = fopen(fileName.c_str(), "rb");
    FUZZ_CHECK(f != nullptr, "cannot read %s", fileName.c_str());
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, got);
    fclose(f);
    return out;
}

// What jsoncpp itself makes of the file, after a leading UTF-8 byte order
// mark: its reader, and its conversions where it says it can convert.
void Expected(std::string content, int32_t* ring, unsigned* ringType)
{
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);
    *ring = 1;
    Json::Value root;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    Json::Reader reader;
    bool parsed = reader.parse(content, root, true);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    const Json::Value& file = root; // const: looking a member up must not add it
    if (!parsed || !file.isObject())
        return;
    if (file.isMember("ring") && file["ring"].isConvertibleTo(Json::intValue))
        *ring = file["ring"].asInt();
    const Json::Value& conf = file["customConf"];
    if (conf.isObject() && conf.isMember("ringType") && conf["ringType"].isConvertibleTo(Json::uintValue) &&
        conf["ringType"].asUInt() <= 4)
        *ringType = conf["ringType"].asUInt();
}

std::string SixLines(int32_t ring, unsigned ringType)
{
    char text[128];
    snprintf(text, sizeof text, "{\n   \"customConf\" : {\n      \"ringType\" : %u\n   },\n   \"ring\" : %d\n}\n",
             ringType, ring);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/voip1511-fuzz-settings-XXXXXX";
    const char* made = mkdtemp(pattern);
    FUZZ_CHECK(made != nullptr, "no temporary folder");
    folder = made;
    fileName = folder + "/plugin.cfg";
    sim::SetModulePath(folder + "/plugin.so");
    atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteFile(data, size);
    unsigned before = customConf.ringType;
    int32_t wantRing;
    unsigned wantType = before;
    Expected(std::string(reinterpret_cast<const char*>(data), size), &wantRing, &wantType);

    PhoneSettings settings = {-12345};
    FUZZ_CHECK(GetPhoneSettings(&settings) == 0, "GetPhoneSettings failed");
    unsigned type = customConf.ringType;
    FUZZ_CHECK(type <= 4, "ringType %u", type);
    FUZZ_CHECK(settings.ring == wantRing, "ring %d, jsoncpp makes it %d", settings.ring, wantRing);
    FUZZ_CHECK(type == wantType, "ringType %u (was %u), jsoncpp makes it %u", type, before, wantType);

    FUZZ_CHECK(SavePhoneSettings(&settings) == 0, "SavePhoneSettings failed");
    std::string saved = ReadFile();
    FUZZ_CHECK(saved == SixLines(settings.ring, type), "saved as:\n%s", saved.c_str());

    PhoneSettings again = {-12345};
    FUZZ_CHECK(GetPhoneSettings(&again) == 0, "GetPhoneSettings failed");
    FUZZ_CHECK(again.ring == settings.ring && customConf.ringType == type, "read back %d and %u", again.ring,
               unsigned(customConf.ringType));
    return 0;
}
