/*
 * Begins a process activity through the Objective-C runtime, which is loaded at run time so that
 * plain C++ can send the messages. The first success stores a retained token for the whole
 * process, and later calls return it at once. Failures give nullptr instead of an exception. On
 * other platforms the function does nothing.
 */
#include "core/macos_power.h"

#include "core/log.h"

#ifdef __APPLE__
#include <dlfcn.h>

#include <stdexcept>
#endif

namespace bl::macos_power {

#ifdef __APPLE__

namespace {

void* _activity_token = nullptr;

using GetClassFn = void* (*)(const char*);
using SelRegisterFn = void* (*)(const char*);

struct ObjcRuntime {
    // Nothing closes this handle, so the library stays loaded after the struct is gone.
    void* handle = nullptr;
    GetClassFn get_class = nullptr;
    SelRegisterFn sel_register = nullptr;
    void* msg_send = nullptr;

    ObjcRuntime()
    {
        handle = ::dlopen("/usr/lib/libobjc.dylib", RTLD_NOW);
        if (!handle)
            throw std::runtime_error(::dlerror());
        get_class = reinterpret_cast<GetClassFn>(::dlsym(handle, "objc_getClass"));
        sel_register = reinterpret_cast<SelRegisterFn>(::dlsym(handle, "sel_registerName"));
        msg_send = ::dlsym(handle, "objc_msgSend");
        if (!get_class || !sel_register || !msg_send)
            throw std::runtime_error("objc runtime function missing");
    }

    // objc_msgSend is called through the exact function type of each message.
    template <typename... A>
    void* send(void* receiver, const char* selector, A... args) const
    {
        using Fn = void* (*)(void*, void*, A...);
        // The argument types are deduced from the call, so callers must pass exactly the types the
        // method declares.
        return reinterpret_cast<Fn>(msg_send)(receiver, sel_register(selector), args...);
    }
};

}  // namespace

void* begin_process_activity(const std::string& reason)
{
    if (_activity_token)
        return _activity_token;
    try {
        ObjcRuntime rt;
        void* text = rt.send(rt.get_class("NSString"), "stringWithUTF8String:", reason.c_str());
        void* info = rt.send(rt.get_class("NSProcessInfo"), "processInfo");
        // The two null checks return without a log line and leave the stored token empty, so a
        // later call tries again.
        if (!info)
            return nullptr;
        void* token =
            rt.send(info, "beginActivityWithOptions:reason:", static_cast<unsigned long long>(NSActivityUserInitiated),
                    text);
        if (!token)
            return nullptr;
        // The returned object is not owned by the caller. Without the retain it could be
        // deallocated, and that would end the activity.
        rt.send(token, "retain");
        _activity_token = token;
        log::get_logger("core.macos_power").info("macOS App Nap suppression active");
        return token;
    } catch (...) {
        log::get_logger("core.macos_power")
            .log_error(log::Level::Debug, std::current_exception(), "Failed to begin macOS process activity");
        return nullptr;
    }
}

#else

void* begin_process_activity(const std::string&) { return nullptr; }

#endif

}  // namespace bl::macos_power
