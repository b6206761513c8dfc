// Throughput of the Shift_JIS/UTF-8 conversion over 10 MB of mixed Japanese
// text (kanji, kana, half-width katakana, ASCII, NEC specials) each way.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/sjis.h"

namespace {

constexpr size_t kTextBytes = 10 * 1024 * 1024;

const char* const kLines[] = {
    "INSERT INTO TT_ACCESSLOG VALUES('20240401093015','yamada','山田 太郎','ログイン',"
    "'スケジュール','会議室Ａの予約を変更しました（第２会議室→第１会議室）','192.168.10.21');\n",
    "ﾃﾞｰﾀ ｴｸｽﾎﾟｰﾄ 完了: 件数=1234 ファイル名=export_2024.csv ～ ①②③ Ⅰ Ⅱ ㈱ №\n",
    "東京都千代田区丸の内一丁目 株式会社ベルモーラ 営業部 佐藤花子 様 ＜重要＞ "
    "見積書の送付について\n",
    "SELECT * FROM TT_ACCESSLOG WHERE userid='suzuki' AND outline LIKE '%ﾀﾞｳﾝﾛｰﾄﾞ%';\n",
    "掲示板「お知らせ」に新しい記事が投稿されました。添付ファイル: 議事録_2024年4月.pdf\n",
};

// The sample lines repeated up to 10 MB of UTF-8 or of Shift_JIS.
std::string MakeText(bool sjis) {
    std::string text;
    std::string line;
    for (size_t i = 0;; ++i) {
        line = kLines[i % (sizeof kLines / sizeof kLines[0])];
        if (sjis && comUtf8ToSjis(line.c_str(), line) != 0) std::abort();
        if (text.size() + line.size() > kTextBytes) break;
        text += line;
    }
    return text;
}

// Converts the 10 MB text (Shift_JIS when sjis_input, else UTF-8) with convert
// in every iteration.
void RunConversion(benchmark::State& state, bool sjis_input,
                   int (*convert)(const char*, std::string&)) {
    const std::string text = MakeText(sjis_input);
    std::string out;
    for (auto _ : state) {
        if (convert(text.c_str(), out) != 0) {
            state.SkipWithError("out of memory");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["in_bytes"] = static_cast<double>(text.size());
    state.counters["out_bytes"] = static_cast<double>(out.size());
}

void BM_SjisToUtf8(benchmark::State& state) {
    RunConversion(state, true, comSjisToUtf8);
}
BENCHMARK(BM_SjisToUtf8)->Unit(benchmark::kMillisecond);

void BM_Utf8ToSjis(benchmark::State& state) {
    RunConversion(state, false, comUtf8ToSjis);
}
BENCHMARK(BM_Utf8ToSjis)->Unit(benchmark::kMillisecond);

}  // namespace
