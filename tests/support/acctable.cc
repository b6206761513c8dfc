/*
 * Builds one realistic access-log row as column-name/text pairs in column order, with the row
 * number n varying the serial number, the hour, the process id, the remote address and a few
 * texts.
 */
#include "acctable.h"

namespace acctest {

std::vector<std::pair<std::string, std::string>> AccRowValues(int n) {
    const std::string num = std::to_string(n);
    // The hour is n % 24, padded to two digits. For example, n = 30 gives hour 06, proc_id 4030,
    // remote_ip ending in .30 and proc_outline "upd", since 30 % 3 is 0.
    return {
        {"access_time", "20240401" + std::string(n % 24 < 10 ? "0" : "") + std::to_string(n % 24) +
                            "3015"},
        {"proc_id", std::to_string(4000 + n % 50)},
        {"serial_no", num},
        {"remote_ip", "192.168.10." + std::to_string(n % 250)},
        {"local_ip", "10.0.0.1"},
        {"carrier_flg", "0"},
        {"client", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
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

}  // namespace acctest
