#pragma once
// Small helpers over jsoncpp: a reader holder with functions that read flat objects, and a key-value
// collector that writes one compact JSON text.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

class CJsonCppReader {
public:
    CJsonCppReader();
    virtual ~CJsonCppReader();
    CJsonCppReader(const CJsonCppReader&) = delete;
    CJsonCppReader& operator=(const CJsonCppReader&) = delete;

    virtual bool Init() { return true; }
    virtual bool ReleaseReader();
    virtual void Uninit() {}

    // Null after ReleaseReader.
    Json::CharReader* GetReader() const { return reader_.get(); }

    // Throws std::runtime_error (UTF-8 message) unless the value is an object holding the key.
    static void RequireMember(const Json::Value& value, std::string key);
    // A scalar as text: null "null", integers in decimal, reals "%f", strings as they are, booleans
    // "1"/"0". Arrays, objects and other types give a marker text and false.
    static bool ValueToString(const Json::Value& value, std::string& out);
    // Parses a JSON object whose members are all scalars into map (inserting or replacing). False for
    // malformed text, a root that is neither an object nor null, or a member that is not a scalar.
    static bool ParseFlatObject(const std::string& text, std::map<std::string, std::string>& map);

private:
    Json::CharReaderBuilder builder_;
    std::unique_ptr<Json::CharReader> reader_;
};

class CJsonCppData {
public:
    using TextMap = std::map<std::wstring, std::wstring>;

    void SetString(const std::wstring& key, const std::wstring& text);
    void AppendString(const std::wstring& key, const std::wstring& text);
    void AppendObject(const std::wstring& key, const TextMap& map);
    void SetObject(const std::wstring& key, const TextMap& map);
    void AppendRootObject(const TextMap& map);
    // Whether the key is in the string arrays (HasKey) or in the object arrays (HasObjectKey).
    bool HasKey(const std::wstring& key) const;
    bool HasObjectKey(const std::wstring& key) const;

    // Turns locking on for every store, for use from several threads. Off by default.
    void EnableLocking();

    // One line of JSON holding every store; empty when all stores are empty. The root array and the
    // keyed stores cannot share one root (one needs an array, the others an object): when both are
    // filled the result is empty.
    std::wstring ToJsonText() const;

    static std::string WriteValue(const Json::Value& value, bool indented);
    static std::wstring WriteValueW(const Json::Value& value, bool indented);

private:
    template <class T>
    struct LockedStore {
        T items;
        mutable std::mutex mutex;
        bool locking = false;
        std::unique_lock<std::mutex> Lock() const {
            return locking ? std::unique_lock<std::mutex>(mutex) : std::unique_lock<std::mutex>();
        }
    };

    LockedStore<TextMap> strings_;
    LockedStore<std::map<std::wstring, std::vector<TextMap>>> objectArrays_;
    LockedStore<std::map<std::wstring, std::vector<std::wstring>>> stringArrays_;
    LockedStore<std::vector<TextMap>> rootArray_;
    LockedStore<std::map<std::wstring, TextMap>> objects_;
};
