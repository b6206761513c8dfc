// The sample data file of the benchmarks: objects 1 to count, each the size of
// a spool row (17 fields, one of them two lines long).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace accbench {

// An access-log row as a web program records it: column name -> text, in
// column order; n numbers the row (serial_no, and it shows in a few texts).
inline std::vector<std::pair<std::string, std::string>> AccessLogRow(int n) {
    const std::string num = std::to_string(n);
    const int hour = n % 24;
    return {
        {"access_time",
         "20240401" + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + "3015"},
        {"proc_id", std::to_string(4000 + n % 50)},
        {"serial_no", num},
        {"remote_ip", "192.168.10." + std::to_string(n % 250)},
        {"local_ip", "10.0.0.1"},
        {"carrier_flg", "0"},
        {"client",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
         "like Gecko) Chrome/120.0 Safari/537.36"},
        {"sid_module", std::to_string(n % 12)},
        {"proc_outline", n % 3 == 0 ? "upd" : "ins"},
        {"exe_name", "qzschedule.exe"},
        {"cmd_name", "cmd=save&id=" + num},
        {"proc_result", "0"},
        {"proc_result_dtl", ""},
        {"table_name", "TT_SCHEDULE"},
        {"target_col", "sid_schedule=" + num + ",sid_user=42"},
        {"sid_user", "42"},
        {"login_username", "yamada"},
    };
}

// A spool file of count rows: objects 1 to count, each holding the columns
// of AccessLogRow.
inline std::string SpoolFile(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "object " + std::to_string(i) + "\r\n";
        for (auto& [k, v] : AccessLogRow(i)) text += k + "=" + v + "\r\n";
        text += "end\r\n";
    }
    return text;
}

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
