// The macOS keychain: generic-password items found, added and changed by service and account,
// through the Security framework's item API. Built on Apple platforms only.
#if defined(__APPLE__)

#include "core/error.hpp"
#include "profile_store/secret_store.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <memory>
#include <string>
#include <type_traits>

namespace tarvonel {

namespace {

// Deleter for CFPtr that skips null, because CFRelease must not be given a null reference.
struct CFReleaser {
    void operator()(CFTypeRef object) const {
        if (object != nullptr) {
            CFRelease(object);
        }
    }
};
// T is the Core Foundation reference type, for example CFStringRef, so the unique_ptr owns the
// object that reference points to.
template <typename T> using CFPtr = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

CFPtr<CFStringRef> cf_string(const std::string& text) {
    return CFPtr<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// Uses the Security framework's text for the status when it fits in 512 bytes as UTF-8. Otherwise
// it falls back to "keychain error" followed by the decimal status.
std::string status_text(OSStatus status) {
    CFPtr<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
    if (message) {
        char buffer[512];
        if (CFStringGetCString(message.get(), buffer, sizeof buffer, kCFStringEncodingUTF8)) {
            return buffer;
        }
    }
    return "keychain error " + std::to_string(status);
}

// The query that names one item: class, service and account.
CFPtr<CFMutableDictionaryRef> item_query(const std::string& service, const std::string& account) {
    CFPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    // The CFPtr temporaries are released at the end of each statement. The dictionary keeps its
    // values alive because the kCFType callbacks retain them.
    CFDictionarySetValue(query.get(), kSecAttrService, cf_string(service).get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, cf_string(account).get());
    return query;
}

class KeychainStore final : public SecretStore {
  public:
    std::string read(const std::string& service, const std::string& account) override {
        auto query = item_query(service, account);
        CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
        CFTypeRef result = nullptr;
        const OSStatus status = SecItemCopyMatching(query.get(), &result);
        // Wrapping the result right away releases it on every return and throw below.
        CFPtr<CFTypeRef> owned(result);
        if (status == errSecItemNotFound) {
            // Absence gets its own exception type, so callers can tell a missing item from a
            // keychain failure.
            throw SecretNotFound(status_text(status));
        }
        if (status != errSecSuccess) {
            throw Error(status_text(status));
        }
        // A successful lookup is still refused unless it returned CFData.
        if (owned == nullptr || CFGetTypeID(owned.get()) != CFDataGetTypeID()) {
            throw Error("the keychain item holds no data");
        }
        const auto data = static_cast<CFDataRef>(owned.get());
        const CFIndex length = CFDataGetLength(data);
        // An empty item returns early without reading the byte pointer.
        if (length == 0) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                           static_cast<std::size_t>(length));
    }

    void write(const std::string& service, const std::string& account,
               const std::string& secret) override {
        // One CFData serves both the update dictionary and the add dictionary.
        CFPtr<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                           reinterpret_cast<const UInt8*>(secret.data()),
                                           static_cast<CFIndex>(secret.size())));
        auto query = item_query(service, account);
        CFPtr<CFMutableDictionaryRef> change(
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(change.get(), kSecValueData, data.get());
        // Update comes first, so an existing item keeps its other attributes and only its data
        // changes.
        OSStatus status = SecItemUpdate(query.get(), change.get());
        if (status == errSecItemNotFound) {
            // The add uses a fresh dictionary with the data, leaving `query` free of value data
            // for the retry update below.
            auto item = item_query(service, account);
            CFDictionarySetValue(item.get(), kSecValueData, data.get());
            status = SecItemAdd(item.get(), nullptr);
            // Another writer added the item between our update and add: last writer wins.
            if (status == errSecDuplicateItem) {
                status = SecItemUpdate(query.get(), change.get());
            }
        }
        // Every other status, including a failed retry, is thrown with the framework's message.
        if (status != errSecSuccess) {
            throw Error(status_text(status));
        }
    }
};

} // namespace

// The platform factory: on Apple builds the secret store is always the keychain.
std::unique_ptr<SecretStore> make_platform_secret_store() {
    return std::make_unique<KeychainStore>();
}

} // namespace tarvonel

#endif
