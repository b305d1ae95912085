#include <QTest>

extern "C" {
#include <quickjs.h>
}

// The embedded engine as plugins get it: 1 MiB of stack, and runaway recursion is an error, not a crash.
class TestQuickJs : public QObject {
    Q_OBJECT

    struct Engine {
        JSRuntime* rt = JS_NewRuntime();
        JSContext* ctx = nullptr;
        Engine() {
            JS_SetMaxStackSize(rt, 1024 * 1024);
            ctx = JS_NewContext(rt);
        }
        ~Engine() {
            JS_FreeContext(ctx);
            JS_FreeRuntime(rt);
        }
        QString exceptionMessage() {
            JSValue ex = JS_GetException(ctx);
            const char* s = JS_ToCString(ctx, ex);
            QString text = QString::fromUtf8(s ? s : "");
            JS_FreeCString(ctx, s);
            JS_FreeValue(ctx, ex);
            return text;
        }
    };

private Q_SLOTS:
    void evaluatesScript() {
        Engine e;
        const char* src = "const f = (n) => n < 2 ? n : f(n - 1) + f(n - 2); f(20) + '|' + [1,2,3].map(x => x * 2).join(',')";
        JSValue v = JS_Eval(e.ctx, src, strlen(src), "<test>", JS_EVAL_TYPE_GLOBAL);
        QVERIFY(!JS_IsException(v));
        const char* s = JS_ToCString(e.ctx, v);
        QCOMPARE(QString::fromUtf8(s), QStringLiteral("6765|2,4,6"));
        JS_FreeCString(e.ctx, s);
        JS_FreeValue(e.ctx, v);
    }

    void runawayRecursionIsStackOverflow() {
        Engine e;
        const char* src = "function down(n) { return down(n + 1) + 1; } down(0);";
        JSValue v = JS_Eval(e.ctx, src, strlen(src), "<test>", JS_EVAL_TYPE_GLOBAL);
        QVERIFY(JS_IsException(v));
        QVERIFY2(e.exceptionMessage().contains(QStringLiteral("stack overflow")), "expected a stack-overflow error");
        // The engine stays usable afterwards.
        JSValue ok = JS_Eval(e.ctx, "1+1", 3, "<test>", JS_EVAL_TYPE_GLOBAL);
        int32_t n = 0;
        JS_ToInt32(e.ctx, &n, ok);
        QCOMPARE(n, 2);
    }
};

QTEST_APPLESS_MAIN(TestQuickJs)
#include "tst_quickjs.moc"
