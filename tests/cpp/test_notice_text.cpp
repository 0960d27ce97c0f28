#include "core/notice_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumox::core;
using Strings = std::vector<std::string>;

TEST(NoticeText, ResultTextPlacesEveryCounter) {
    const RunCounters counters{"7", "6", "3", "1", "1", "1", "3.21s", "2024-05-01 10:00:00"};
    EXPECT_EQ(result_text(counters), "【lumox自动化测试结果】\n\n"
                                     "用例总数: <font color=\"black\">7</font>\n"
                                     "本次运行数： <font color=\"black\">6</font>\n"
                                     "测试通过数： <font color=\"green\">3</font>\n"
                                     "测试失败数： <font color=\"orange\">1</font>\n"
                                     "测试出错数： <font color=\"red\">1</font>\n"
                                     "跳过用例数： <font color=\"grey\">1</font>\n"
                                     "测试耗时:    3.21s\n"
                                     "完成时间： 2024-05-01 10:00:00");
}

TEST(NoticeText, ReportLinkSigningInputAndDuration) {
    EXPECT_EQ(report_text("http://r.example.test/a?b=1"),
              "【lumox自动化测试报告】\n\n        在线报告已生成，请[点击这里]("
              "http://r.example.test/a?b=1)查看");
    EXPECT_EQ(dingtalk_string_to_sign("1700000000123", "SEC-abc"), "1700000000123\nSEC-abc");
    EXPECT_EQ(duration_text(3.214), "3.21s");
    EXPECT_EQ(duration_text(125.5), "125.50s");
}

// The summary named no failed case and had no way to the report.
TEST(NoticeText, ResultDetailsNameFailedCasesAndTheReport) {
    EXPECT_EQ(result_details({}, 10, ""), "");
    EXPECT_EQ(
        result_details({"a.yaml::x", "b.xlsx::y", "c"}, 2, "http://r/"),
        "\n\n失败用例：\n- a.yaml::x\n- b.xlsx::y\n- 另有 1 个\n\n测试报告：[点击这里](http://r/)");
}

// E-mail carried the robots' <font> tags and Markdown links as they are.
TEST(NoticeText, EmailShowsTheMarkupAsTextAndAsHtml) {
    const std::string markup =
        "数： <font color=\"green\">3</font> a<b & [点击这里](http://r/?a=1&b)查看"
        "\n[not a link";
    EXPECT_EQ(plain_notice_text(markup), "数： 3 a<b & 点击这里: http://r/?a=1&b查看\n[not a link");
    EXPECT_EQ(html_notice_text(markup),
              "<html><body><p>数： <b style=\"color: green\">3</b> a&lt;b &amp; <a "
              "href=\"http://r/?a=1&amp;b\">点击这里</a>查看<br>\n[not a link</p></body></html>\n");
    EXPECT_EQ(plain_notice_text("<font color=\"x\">open"), "<font color=\"x\">open");
}

TEST(NoticeText, QueryParametersAreAppendedToTheWebhook) {
    const std::vector<std::pair<std::string, std::string>> signed_by{{"timestamp", "17"},
                                                                     {"sign", "a%2Bb%3D"}};
    EXPECT_EQ(with_query_parameters("https://o.test/robot/send?access_token=T", signed_by),
              "https://o.test/robot/send?access_token=T&timestamp=17&sign=a%2Bb%3D");
    EXPECT_EQ(with_query_parameters("http://o.test/send", signed_by),
              "http://o.test/send?timestamp=17&sign=a%2Bb%3D");
    EXPECT_EQ(with_query_parameters("http://o.test/send?t=1&#top", signed_by),
              "http://o.test/send?t=1&timestamp=17&sign=a%2Bb%3D#top");
}

TEST(Recipients, CommasSemicolonsAndBlanks) {
    EXPECT_EQ(split_recipients(" a@x.test , b@x.test;c@x.test ;\td@x.test "),
              (Strings{"a@x.test", "b@x.test", "c@x.test", "d@x.test"}));
    EXPECT_EQ(split_recipients("a@x.test,, ;b@x.test,"), (Strings{"a@x.test", "b@x.test"}));
    EXPECT_EQ(split_recipients(" ; , "), Strings{});
    EXPECT_EQ(split_recipients("张三@例子.test;李四@例子.test"),
              (Strings{"张三@例子.test", "李四@例子.test"}));
}

TEST(Recipients, QuotedDisplayNamesKeepTheirSeparators) {
    EXPECT_EQ(split_recipients("\"Doe, Jane\" <j@x.test>; b@x.test"),
              (Strings{"\"Doe, Jane\" <j@x.test>", "b@x.test"}));
    EXPECT_EQ(split_recipients("\"a\\\";b\" <q@x.test>,c@x.test"),
              (Strings{"\"a\\\";b\" <q@x.test>", "c@x.test"}));
}

TEST(Secrets, WebhookTokensAndUserInfo) {
    EXPECT_EQ(url_secrets("https://qyapi.example.test/cgi-bin/webhook/send?key=K-123"),
              Strings{"K-123"});
    EXPECT_EQ(url_secrets("https://o.example.test/robot/send?access_token=t%2Bk&x=&y=2#frag=no"),
              (Strings{"t%2Bk", "t+k", "2"}));
    EXPECT_EQ(url_secrets("http://user:pa%40ss@h.test:8080/p?"), (Strings{"pa%40ss", "pa@ss"}));
    EXPECT_EQ(url_secrets("http://h.test/p/token"), Strings{});
}

TEST(Secrets, MaskingReplacesEveryOccurrence) {
    EXPECT_EQ(mask_secrets("POST http://h/send?key=abc123 failed: abc123", {"abc123"}),
              "POST http://h/send?key=*** failed: ***");
    EXPECT_EQ(mask_secrets("nothing here", {"", "zz"}), "nothing here");
    // The longer of two overlapping secrets is masked whole, not its prefix alone.
    EXPECT_EQ(mask_secrets("pw=hunter2!", {"hunter", "hunter2!"}), "pw=***");
    // A secret made of mask characters does not grow the mask again.
    EXPECT_EQ(mask_secrets("a*b", {"*"}), "a***b");
    EXPECT_EQ(mask_secrets("密码是秘密，秘密", {"秘密"}), "密码是***，***");
}
