/*
 * Checks attachments by their content and stores them under names derived from that content, with
 * one directory per diagram under the store's root. checkAttachment classifies the bytes as an
 * image by their leading bytes, or otherwise as UTF-8 text. It then applies the size limit for
 * that kind and names the file by the SHA-256 hex of the bytes plus an extension chosen from the
 * type. Write and Read turn a diagram id and such a name into a path through PathOf, which refuses
 * any name that isStoredName rejects. Write, RemoveAll and RemoveUnreferenced hold mu_, so
 * creating and removing a directory never interleave.
 */
#include "services/attachments.h"

#include <openssl/evp.h>

#include <filesystem>

#include "app/error_texts.h"
#include "services/storage.h"
#include "support/file.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".attachments";

// Two lowercase hex digits per digest byte, high nibble first; the 32 bytes of a SHA-256 digest
// give the 64 characters that isStoredName expects.
std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kHexLower[digest[i] >> 4]);
    hex.push_back(kHexLower[digest[i] & 15]);
  }
  return hex;
}

// Every type that checkAttachment produces maps to one of the extensions isStoredName accepts, and
// any other type falls back to ".txt".
std::string_view extensionOf(std::string_view type) {
  if (type == "image/png") return ".png";
  if (type == "image/jpeg") return ".jpg";
  if (type == "image/webp") return ".webp";
  if (type == "image/gif") return ".gif";
  return ".txt";
}

// "<64 hex digits>.<one of our extensions>": the only names this store gives, so no other name
// ever reaches a path.
bool isStoredName(std::string_view file) {
  // The first dot must sit at index 64, so a name with an earlier dot, or none, fails here; the
  // extension then starts at that dot.
  size_t dot = file.find('.');
  if (dot != 64) return false;
  for (char c : file.substr(0, 64))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  std::string_view ext = file.substr(64);
  return ext == ".png" || ext == ".jpg" || ext == ".webp" || ext == ".gif" || ext == ".txt";
}

}  // namespace

std::string_view imageTypeOf(std::string_view d) {
  if (d.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (d.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return "image/gif";
  // The size test keeps substr(8, 4) in range, because substr throws when its start passes the
  // end; from 12 bytes on, both the RIFF tag and the WEBP tag at offset 8 are present.
  if (d.size() >= 12 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP") return "image/webp";
  return "";
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp, min;
    // The lead byte fixes the sequence length and its payload bits. min is the smallest code point
    // that needs that length, so an overlong form such as C0 80 (cp 0, below 0x80) fails the range
    // check.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return false;
    // A sequence cut off by the end of the input is invalid.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which passes
      // the check below.
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

Result<AttachmentRef> checkAttachment(const IncomingAttachment& in) {
  AttachmentRef ref;
  ref.Name = in.Name;
  ref.Size = static_cast<int64_t>(in.Data.size());
  // Bytes without an image signature are judged as text, whatever the name says.
  std::string_view image = imageTypeOf(in.Data);
  if (!image.empty()) {
    if (in.Data.size() > kMaxImageBytes) return fail(std::string(texts::kAttachmentTooLarge) + in.Name);
    ref.Type = image;
  } else {
    // NUL bytes are refused even though UTF-8 allows them.
    if (in.Data.find('\0') != std::string::npos || !isValidUtf8(in.Data))
      return fail(std::string(texts::kAttachmentType) + in.Name);
    if (in.Data.size() > kMaxTextBytes) return fail(std::string(texts::kAttachmentTooLarge) + in.Name);
    ref.Type = "text/plain";
  }
  // Identical bytes give an identical name, so one stored file serves every message that attaches
  // them.
  ref.File = sha256Hex(in.Data) + std::string(extensionOf(ref.Type));
  return ref;
}

std::string AttachmentStore::dir(const std::string& diagramID) const {
  return root_ + "/" + diagramID + std::string(kSuffix);
}

std::string AttachmentStore::PathOf(const std::string& diagramID, std::string_view file) const {
  // The empty string is the refusal that Write and Read test for.
  if (!isPlainName(diagramID) || diagramID.empty() || !isStoredName(file)) return "";
  return dir(diagramID) + "/" + std::string(file);
}

Status AttachmentStore::Write(const std::string& diagramID, const std::vector<AttachmentRef>& refs,
                              const std::vector<IncomingAttachment>& files) {
  if (!isPlainName(diagramID) || diagramID.empty()) return fail("invalid identifier for a file name");
  // The lock is held across the directory's creation and every write, so RemoveAll cannot delete
  // the directory between them.
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::create_directories(dir(diagramID), ec);
  if (ec) return fail(errnoText("mkdir", dir(diagramID), ec.value()));
  // refs and files pair up by index; extra entries in the longer vector are ignored.
  for (size_t i = 0; i < refs.size() && i < files.size(); ++i) {
    std::string path = PathOf(diagramID, refs[i].File);
    if (path.empty()) return fail("invalid attachment name " + refs[i].File);
    // Named by content: a file already there holds these very bytes.
    if (fs::exists(path, ec)) continue;
    if (auto st = writeFileAtomic(path, files[i].Data); !st) return st;
  }
  return {};
}

Result<std::string> AttachmentStore::Read(const std::string& diagramID, const AttachmentRef& ref) const {
  std::string path = PathOf(diagramID, ref.File);
  if (path.empty()) return fail("invalid attachment name " + ref.File);
  return readWholeFile(path);
}

void AttachmentStore::RemoveAll(const std::string& diagramID) {
  if (!isPlainName(diagramID) || diagramID.empty()) return;
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::remove_all(dir(diagramID), ec);
  if (ec) logLine("could not remove " + dir(diagramID) + ": " + ec.message());
}

void AttachmentStore::RemoveUnreferenced(
    const std::function<std::set<std::string>(const std::string& diagramID)>& referenced) {
  std::lock_guard lock(mu_);
  for (const auto& [id, path] : dirsEndingIn(root_, kSuffix)) {
    // A directory whose name gives an empty id keeps nothing, so all of its files are removed.
    std::set<std::string> keep = id.empty() ? std::set<std::string>{} : referenced(id);
    // Counts the entries that were kept or could not be removed; the directory itself is removed
    // only when the count is zero.
    size_t left = 0;
    std::error_code dirEc;
    // The error_code overloads end the loop at the first error instead of throwing.
    for (fs::directory_iterator f(path, dirEc); !dirEc && f != fs::directory_iterator(); f.increment(dirEc)) {
      std::string file = f->path().filename().string();
      if (keep.contains(file)) {
        ++left;
        continue;
      }
      // A crash between an attachment and its history, or part way through a write.
      std::error_code rmEc;
      fs::remove_all(f->path(), rmEc);
      if (rmEc) {
        ++left;
        logLine("could not remove " + f->path().string() + ": " + rmEc.message());
      } else {
        logLine("removed the attachment " + f->path().string() + ", which no history names");
      }
    }
    if (left == 0) fs::remove(path, dirEc);
  }
}

}  // namespace corvane
