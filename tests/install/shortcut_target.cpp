// shortcut_target LINK.lnk: prints what a shell link (a Start-menu entry) holds, as the shell
// reads it: its target, its icon and its description, one "key: value" line each, in UTF-8.
// Exit status 0, or 1 when the link cannot be read. The installer test reads the entries that
// the MSI made with it.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "shortcut_target: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shortcut_target LINK.lnk\n");
    return 2;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);
  IShellLinkW* link = nullptr;
  hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                        reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return Fail("CoCreateInstance(ShellLink)", hr);
  IPersistFile* file = nullptr;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (FAILED(hr)) return Fail("QueryInterface(IPersistFile)", hr);
  hr = file->Load(argv[1], STGM_READ);
  if (FAILED(hr)) return Fail("IPersistFile::Load", hr);

  wchar_t target[MAX_PATH] = L"";
  wchar_t icon[MAX_PATH] = L"";
  wchar_t description[INFOTIPSIZE] = L"";
  int icon_index = 0;
  // The target as stored, without resolving it against the file system.
  hr = link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
  if (FAILED(hr)) return Fail("IShellLink::GetPath", hr);
  hr = link->GetIconLocation(icon, MAX_PATH, &icon_index);
  if (FAILED(hr)) return Fail("IShellLink::GetIconLocation", hr);
  hr = link->GetDescription(description, INFOTIPSIZE);
  if (FAILED(hr)) return Fail("IShellLink::GetDescription", hr);
  std::printf("target: %s\nicon: %s,%d\ndescription: %s\n", Utf8(target).c_str(), Utf8(icon).c_str(), icon_index,
              Utf8(description).c_str());
  file->Release();
  link->Release();
  CoUninitialize();
  return 0;
}
