// The game's uninstall record.
#include "app/install_record.h"

#include "app/registry_key.h"
#include "app/texts.h"

EString ReadInstallLocation() {
    ERegistryKey key;
    if (key.Open(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess) != 0) return EString();
    EString location = key.QueryString(texts::kInstallLocationValue, "");
    key.Close();
    if (location.GetLength() == 0) return location;
    // The last character decides, not the last byte: a double-byte character
    // whose trail byte is 0x5C ("表", "ソ", "能") does not end the path.
    if (!location.EndsInSeparator()) location += '\\';
    return location;
}

EString ReadDisplayVersion() {
    ERegistryKey key;
    if (key.Open(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess) != 0) return EString();
    EString version = key.QueryString(texts::kDisplayVersionValue, "");
    key.Close();
    return version;
}

void WriteDisplayVersion(const char* version) {
    ERegistryKey key;
    if (key.Open(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess) != 0) return;
    (void)key.SetString(texts::kDisplayVersionValue, version);
}
