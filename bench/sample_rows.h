// The sample data file of the benchmarks: objects 1 to count, each the size of
// a spool row (17 fields, one of them two lines long).
#pragma once

#include <string>

namespace accbench {

inline std::string SampleRows(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "object " + std::to_string(i) + "\r\n";
        text += "access_time=20240401093015\r\nproc_id=" + std::to_string(1000 + i) + "\r\n";
        text += "serial_no=" + std::to_string(i) + "\r\nsid_user=42\r\nsid_module=7\r\n";
        text += "login_username=yamada\r\nproc_outline=ins\r\ncarrier_flg=0\r\n";
        text += "remote_addr=192.168.10.21\r\nlocal_addr=10.0.0.1\r\n";
        text += "script_name=/cgi-bin/qzweb.exe\r\nuser_agent=Mozilla/5.0 (X11; Linux)\r\n";
        text += "detail=schedule changed\r\n\tsecond line of the detail\r\n";
        text += "data_path=data/schedule/2024/04\r\nitem_id=12345\r\nsize=0\r\nnote=\r\n";
        text += "end\r\n";
    }
    return text;
}

}  // namespace accbench
