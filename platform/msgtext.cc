/*
 * Finds a message text by key or by number in one global table: kBuiltIn until comMessageTableSet
 * installs a caller's array, and again after a null or zero-count call. Both lookups scan the
 * current table in order, stop at the first match and hand it to found, which copies the text of
 * the chosen language into out. Only the array's pointer is kept, so an installed table must
 * outlive every lookup.
 */
#include "platform/msgtext.h"

#include <strings.h>

#include <iterator>

#include "platform/result.h"

namespace {

// Japanese texts as Shift_JIS bytes (octal escapes); the comment shows each.
constexpr ComMessageEntry kBuiltIn[] = {
    {kComMsgNoNumber, "comxloglogin", "\203\215\203O\203C\203\223", "Login"},      // ログイン
    {kComMsgNoNumber, "comxloglogout", "\203\215\203O\203A\203E\203g", "Logout"},  // ログアウト
    {kComMsgNoNumber, "comxlogexport", "\203G\203N\203X\203|\201[\203g", "Export"},  // エクスポート
    {kComMsgNoNumber, "comxlogdownload", "\203_\203E\203\223\203\215\201[\203h",
     "Download"},  // ダウンロード
    {kComMsgNoNumber, "comxlogrmail", "\203\201\201[\203\213\216\363\220M",
     "Mail received"},  // メール受信
    {kComMsgNoNumber, "comxlogsmail", "\203\201\201[\203\213\221\227\220M",
     "Mail sent"},  // メール送信
    {0, nullptr, "\220\263\217\355\202\311\217I\227\271\202\265\202\334\202\265\202\275",
     "Completed normally."},  // 正常に終了しました
    {-10, nullptr,
     "\203\201\203\202\203\212\202\252\225s\221\253\202\265\202\304\202\242\202\334\202\267",
     "Out of memory."},  // メモリが不足しています
    {-11, nullptr,
     "\203f\203B\203\214\203N\203g\203\212\202\360\215\354\220\254\202\305\202\253\202\334\202\271"
     "\202\361",
     "A directory cannot be created."},  // ディレクトリを作成できません
    {-50, nullptr, "\212\371\202\311\221\266\215\335\202\265\202\334\202\267",
     "It exists already."},  // 既に存在します
    {-62, nullptr, "\225\266\216\232\227\361\202\252\222\267\202\267\202\254\202\334\202\267",
     "The text is too long."},  // 文字列が長すぎます
    {-99, nullptr,
     "\210\370\220\224\202\252\220\263\202\265\202\255\202\240\202\350\202\334\202\271\202\361",
     "An argument is missing or wrong."},  // 引数が正しくありません
    {-101, nullptr, "\203t\203@\203C\203\213\202\360\212J\202\257\202\334\202\271\202\361",
     "The file cannot be opened."},  // ファイルを開けません
    {-110, nullptr,
     "\203f\201[\203^\202\252\214\251\202\302\202\251\202\350\202\334\202\271\202\361",
     "The data was not found."},  // データが見つかりません
    {-114, nullptr,
     "\221\274\202\314\203v\203\215\203O\203\211\203\200\202\252\216g\227p\222\206\202\305\202\267",
     "Another program is using the file."},  // 他のプログラムが使用中です
    {-1000001, nullptr,
     "\203f\201[\203^\203x\201[\203X\202\360\212J\202\257\202\334\202\271\202\361",
     "The database cannot be opened."},  // データベースを開けません
    {-1000004, nullptr, "\203R\203~\203b\203g\202\311\216\270\224s\202\265\202\334\202\265\202\275",
     "The commit failed."},  // コミットに失敗しました
    {-1000006, nullptr,
     "SQL\225\266\202\314\216\300\215s\202\311\216\270\224s\202\265\202\334\202\265\202\275",
     "The SQL statement failed."},  // SQL文の実行に失敗しました
    {-1000010, nullptr, "\203f\201[\203^\203x\201[\203X\202\252\216g\227p\222\206\202\305\202\267",
     "The database is busy."},  // データベースが使用中です
    {-2000001, nullptr,
     "\217\210\227\235\202\360\221\261\202\257\202\347\202\352\202\334\202\271\202\361",
     "The program cannot go on."},  // 処理を続けられません
    {-13002, nullptr,
     "\223\372\225t\202\252\220\263\202\265\202\255\202\240\202\350\202\334\202\271\202\361",
     "The date is not valid."},  // 日付が正しくありません
    {-13006, nullptr,
     "\220\224\222l\202\360\223\374\227\315\202\265\202\304\202\255\202\276\202\263\202\242",
     "Enter a number."},  // 数値を入力してください
    {-13011, nullptr,
     "\212J\216n\223\372\202\252\217I\227\271\223\372\202\346\202\350\214\343\202\305\202\267",
     "The start date is after the end date."},  // 開始日が終了日より後です
};

// The current table and its entry count; comMessageTableSet always sets the two together, and both
// scans bound their loops by g_count.
const ComMessageEntry* g_entries = kBuiltIn;
size_t g_count = std::size(kBuiltIn);

// Copies the English or Japanese text of a matched entry; a null text gives "" with result 0. If
// the copy throws, out is cleared and kRcNoMemory (-10) is returned.
int found(const ComMessageEntry& e, bool english, std::string& out) {
    const char* text = english ? e.english : e.japanese;
    try {
        out = text ? text : "";
    } catch (...) {
        out.clear();
        return kRcNoMemory;
    }
    return 0;
}

}  // namespace

void comMessageTableSet(const ComMessageEntry* entries, size_t count) {
    // A null array or a zero count restores the built-in table rather than installing an empty
    // one, so lookups keep finding its texts.
    if (!entries || count == 0) {
        g_entries = kBuiltIn;
        g_count = std::size(kBuiltIn);
        return;
    }
    g_entries = entries;
    g_count = count;
}

int comMessageText(const char* key, bool english, std::string& out) {
    // Clearing out first leaves it empty on every not-found path.
    out.clear();
    // An empty key is refused before the scan, so an entry whose key is "" can never match.
    if (!key || !*key) return kRcNotFound;
    for (size_t i = 0; i < g_count; ++i) {
        const ComMessageEntry& e = g_entries[i];
        // Entries with a null key are found by number only and are skipped here. strcasecmp
        // ignores ASCII case only, so "ComxLogLogin" finds "comxloglogin".
        if (e.key && strcasecmp(e.key, key) == 0) return found(e, english, out);
    }
    return kRcNotFound;
}

int comMessageTextNum(int number, bool english, std::string& out) {
    out.clear();
    // kComMsgNoNumber marks key-only entries. Refusing it here keeps a lookup by INT_MIN from
    // returning the first of them, "comxloglogin".
    if (number == kComMsgNoNumber) return kRcNotFound;
    for (size_t i = 0; i < g_count; ++i) {
        const ComMessageEntry& e = g_entries[i];
        // When numbers repeat, the earliest entry wins; for example, 0 finds the "Completed
        // normally." entry.
        if (e.number == number) return found(e, english, out);
    }
    return kRcNotFound;
}
