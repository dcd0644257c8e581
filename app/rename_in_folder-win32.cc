// RenameInFolder: SetFileInformationByHandle with FILE_RENAME_INFO, its
// RootDirectory the folder, its name relative to it and ReplaceIfExists as
// asked, as Windows documents; where the system refuses that request as
// invalid (wine 8's SetFileInformationByHandle turns the name into a path
// from the working folder, then rejects it beside a RootDirectory), the
// same rename through NtSetInformationFile, the native call behind it. See
// rename_in_folder.h.

#include "app/rename_in_folder.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

namespace decrypt {
namespace {

// The layout of FILE_RENAME_INFO followed by the name, as both calls take.
std::vector<unsigned char> RenameRequest(HANDLE folder, LPCWSTR name,
                                         BOOL replace) {
  const std::size_t name_bytes = std::wcslen(name) * sizeof(wchar_t);
  std::vector<unsigned char> request(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name, name_bytes);
  return request;
}

// The rename through ntdll's NtSetInformationFile; FALSE with the
// system's error set where it fails or is missing.
BOOL NativeRename(HANDLE file, std::vector<unsigned char>& request) {
  using Status = LONG;
  struct IoStatus {  // IO_STATUS_BLOCK, filled in by the call
    ULONG_PTR status_or_pointer;
    ULONG_PTR information;
  };
  using SetInformationFile =
      Status(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
  using StatusToError = ULONG(NTAPI*)(Status);
  constexpr int kFileRenameInformation = 10;  // FILE_INFORMATION_CLASS
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return FALSE;
  const auto set_information = reinterpret_cast<SetInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
  const auto to_error = reinterpret_cast<StatusToError>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (set_information == nullptr || to_error == nullptr) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  IoStatus io{};
  const Status status = set_information(file, &io, request.data(),
                                        static_cast<ULONG>(request.size()),
                                        kFileRenameInformation);
  if (status >= 0) return TRUE;
  SetLastError(to_error(status));
  return FALSE;
}

}  // namespace

BOOL WINAPI RenameInFolder(HANDLE file, HANDLE folder, LPCWSTR name,
                           BOOL replace) {
  std::vector<unsigned char> request = RenameRequest(folder, name, replace);
  if (SetFileInformationByHandle(file, FileRenameInfo, request.data(),
                                 static_cast<DWORD>(request.size())) != 0) {
    return TRUE;
  }
  if (GetLastError() != ERROR_INVALID_PARAMETER) return FALSE;
  return NativeRename(file, request);
}

}  // namespace decrypt
