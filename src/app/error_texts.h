#pragma once
// The error texts the studio gives its callers. The page explains each of them to the user in its
// own words (web/), and a test ties its patterns to this file: a text changed here without the
// page would leave users with no explanation.
#include <string_view>

namespace corvane::texts {

// Requests the studio cannot serve as they stand.
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kNoDiagramID = "no diagram id";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kVersionNotFound = "version not found";
// A document edited by hand cannot be drawn: the studio runs without its renderer.
inline constexpr std::string_view kNoRenderer = "renderer unavailable";
inline constexpr std::string_view kNoActiveModel = "未配置AI模型";
inline constexpr std::string_view kNameAndKeyRequired = "名称和API Key必填";
inline constexpr std::string_view kNameRequired = "名称必填";  // a configuration edited in place

// Attachments of a chat message that the studio refuses; nothing of the message is stored. The
// prefixes are followed by the file's name.
inline constexpr std::string_view kTooManyAttachments = "too many attachments";
inline constexpr std::string_view kAttachmentTooLarge = "attachment too large: ";
inline constexpr std::string_view kAttachmentType = "attachment type not supported: ";
inline constexpr std::string_view kAttachmentUnreadable = "attachment unreadable: ";  // not base64
inline constexpr std::string_view kAttachmentNotStored = "attachment could not be stored";

// Talking to the provider. The prefixes are followed by the cause.
inline constexpr std::string_view kNoAPIKey = "no API key";
inline constexpr std::string_view kConnectionTimeout = "connection timeout";
inline constexpr std::string_view kRequestFailed = "request failed: ";
inline constexpr std::string_view kAPIError = "API error ";  // then the status, ": " and the body
inline constexpr std::string_view kUnknownProvider = "unknown provider: ";
inline constexpr std::string_view kClaudeError = "Claude error: ";
inline constexpr std::string_view kLineTooLong = "stream line too long (more than 64 KiB)";
// A chat ended on request (the studio stopping) before the provider finished.
inline constexpr std::string_view kStopped = "chat stopped";

// A provider's reply that passed the most one chat keeps; nothing of it is stored.
inline constexpr std::string_view kReplyTooLong = "reply too long (more than 16 MiB)";

}  // namespace corvane::texts
