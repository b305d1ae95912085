#include <QTest>

#include <cstring>
#include <vector>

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

    // Counts against a limit of its own and never hands a freed block back: it is filled with a
    // pattern and kept, so a read of it after its free reads garbage even without a sanitizer.
    struct PoisoningAllocator {
        size_t limit = 0;
        std::vector<void*> freed;
        static constexpr size_t header = 16;
        static size_t& sizeOf(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - header); }
        static PoisoningAllocator& of(JSMallocState* s) { return *static_cast<PoisoningAllocator*>(s->opaque); }
        static void* allocate(JSMallocState* s, size_t size) {
            if (s->malloc_size + size > of(s).limit) return nullptr;
            char* raw = static_cast<char*>(std::malloc(size + header));
            if (!raw) return nullptr;
            *reinterpret_cast<size_t*>(raw) = size;
            s->malloc_count++;
            s->malloc_size += size;
            return raw + header;
        }
        static void release(JSMallocState* s, void* block) {
            if (!block) return;
            s->malloc_count--;
            s->malloc_size -= sizeOf(block);
            std::memset(block, 0xA5, sizeOf(block));
            of(s).freed.push_back(static_cast<char*>(block) - header);
        }
        static void* reallocate(JSMallocState* s, void* block, size_t size) {
            if (!block) return size ? allocate(s, size) : nullptr;
            if (!size) {
                release(s, block);
                return nullptr;
            }
            void* moved = allocate(s, size);
            if (!moved) return nullptr;
            std::memcpy(moved, block, std::min(size, sizeOf(block)));
            release(s, block);
            return moved;
        }
        static size_t usable(const void* block) { return sizeOf(const_cast<void*>(block)); }
        ~PoisoningAllocator() {
            for (void* raw : freed) std::free(raw);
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

    // A script function that runs out of memory where the error it gets has room, but its stack
    // text has none: the error is thrown whole and the engine stays sound. Every limit in a range
    // puts the refusal at another point of the allocations that follow.
    void outOfMemoryWithNoRoomForTheStackText() {
        const JSMallocFunctions functions{&PoisoningAllocator::allocate, &PoisoningAllocator::release,
                                          &PoisoningAllocator::reallocate, &PoisoningAllocator::usable};
        const char* src = "function hog() { let kept = null; for (let i = 0; ; i++) kept = [kept, 'x'.repeat(i % 2000)]; }\n"
                          "hog();";
        int outOfMemory = 0;
        for (size_t extra = 256 * 1024; extra < 264 * 1024; extra += 8) {
            PoisoningAllocator allocator;
            allocator.limit = size_t(-1);
            JSRuntime* rt = JS_NewRuntime2(&functions, &allocator);
            QVERIFY(rt);
            JS_SetMaxStackSize(rt, 1024 * 1024);
            JSContext* ctx = JS_NewContext(rt);
            QVERIFY(ctx);
            JSMemoryUsage usage{};
            JS_ComputeMemoryUsage(rt, &usage);
            allocator.limit = size_t(usage.malloc_size) + extra;
            JSValue v = JS_Eval(ctx, src, strlen(src), "<test>", JS_EVAL_TYPE_GLOBAL);
            QVERIFY(JS_IsException(v));
            allocator.limit = size_t(-1); // room again, to read what was thrown
            JSValue error = JS_GetException(ctx);
            const char* text = JS_ToCString(ctx, error);
            if (text && std::strstr(text, "out of memory")) ++outOfMemory;
            JS_FreeCString(ctx, text);
            JS_FreeValue(ctx, error);
            JSValue ok = JS_Eval(ctx, "[1, 2, 3].join('')", 18, "<test>", JS_EVAL_TYPE_GLOBAL);
            const char* joined = JS_ToCString(ctx, ok);
            QCOMPARE(QByteArray(joined), QByteArray("123"));
            JS_FreeCString(ctx, joined);
            JS_FreeValue(ctx, ok);
            JS_FreeContext(ctx);
            JS_FreeRuntime(rt);
        }
        // Where not even the error found room, the engine throws null: the rest are its error.
        QVERIFY2(outOfMemory > 100, qPrintable(QString::number(outOfMemory)));
    }
};

QTEST_APPLESS_MAIN(TestQuickJs)
#include "tst_quickjs.moc"
