/*
 * Compile-time name and version strings.
 */
#pragma once

namespace bl {

inline constexpr const char* APP_NAME = "Brightloom";
inline constexpr const char* APP_VERSION = "1.0.0";
inline constexpr const char* APP_PUBLIC_NAME = "Brightloom";
inline constexpr const char* CLIENT_PUBLIC_NAME = "Brightloom Client";
// Written into new projects' remote section; saved files keep their own.
inline constexpr const char* DEFAULT_REMOTE_INSTANCE_NAME = "Brightloom Server";

}  // namespace bl
