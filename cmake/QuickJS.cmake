# QuickJS sources are fetched by scripts/setup.sh into the build tree (never committed).
set(QUICKJS_DIR "${CMAKE_BINARY_DIR}/third_party/quickjs" CACHE PATH "QuickJS 2021-03-27 sources")
if(NOT EXISTS "${QUICKJS_DIR}/quickjs.c")
  message(FATAL_ERROR "QuickJS sources missing in ${QUICKJS_DIR}: run scripts/setup.sh first")
endif()

# Changes to the engine, made on a copy at configure time. The first: a script stopped at the
# time limit gets an error that no catch can take, so that a loop cannot catch its way past the
# stop; but the engine kept it so for good, also once it had left the stopped run as a rejection:
# an `await` of the stopped work, in a later run, skipped its catch and finally blocks as well.
# Taking the error as a value (which the engine does exactly where it turns it into a rejection)
# now makes it an ordinary error.
set(QUICKJS_GET_EXCEPTION "JSValue JS_GetException(JSContext *ctx)
{
    JSValue val;
    JSRuntime *rt = ctx->rt;
    val = rt->current_exception;
    rt->current_exception = JS_NULL;
")
file(READ "${QUICKJS_DIR}/quickjs.c" quickjs_source)
string(REPLACE "${QUICKJS_GET_EXCEPTION}" "${QUICKJS_GET_EXCEPTION}    JS_SetUncatchableError(ctx, val, FALSE);
" quickjs_patched "${quickjs_source}")
if(quickjs_patched STREQUAL quickjs_source)
  message(FATAL_ERROR "${QUICKJS_DIR}/quickjs.c: JS_GetException is not as expected; cannot patch it")
endif()

# A second change, in two places. The engine asks its interrupt handler only
# every 10000 steps; but an async function or a promise executor turns the stop into a rejection
# and returns to its caller, whose loop then ran on until the count ran out again inside the next
# such call, and so for ever. Once the handler has said stop, it is asked again at the very next
# step, so the stop holds in every frame until the host starts a new run. Only script functions are
# asked on entry (native ones are, like any step, where a script calls them), so that the engine's
# own calls that settle the stopped work as a rejection still run.
set(QUICKJS_POLL_STOP "            JS_ThrowInternalError(ctx, \"interrupted\");
            JS_SetUncatchableError(ctx, ctx->rt->current_exception, TRUE);
")
set(QUICKJS_CALL_POLL "    if (js_poll_interrupts(caller_ctx))
        return JS_EXCEPTION;
")
set(QUICKJS_CALL_ENTRY "${QUICKJS_CALL_POLL}    if (unlikely(JS_VALUE_GET_TAG(func_obj) != JS_TAG_OBJECT)) {
        if (flags & JS_CALL_FLAG_GENERATOR) {")
set(QUICKJS_CALL_BYTECODE "        return call_func(caller_ctx, func_obj, this_obj, argc,
                         (JSValueConst *)argv, flags);
    }
    b = p->u.func.function_bytecode;
")
string(REPLACE "${QUICKJS_POLL_STOP}" "${QUICKJS_POLL_STOP}            ctx->interrupt_counter = 0;
" quickjs_stop_patched "${quickjs_patched}")
string(REPLACE "${QUICKJS_CALL_ENTRY}" "    if (unlikely(JS_VALUE_GET_TAG(func_obj) != JS_TAG_OBJECT)) {
        if (flags & JS_CALL_FLAG_GENERATOR) {" quickjs_stop_entry "${quickjs_stop_patched}")
string(REPLACE "${QUICKJS_CALL_BYTECODE}" "${QUICKJS_CALL_BYTECODE}${QUICKJS_CALL_POLL}" quickjs_stop_call "${quickjs_stop_entry}")
if(quickjs_stop_patched STREQUAL quickjs_patched OR quickjs_stop_entry STREQUAL quickjs_stop_patched
   OR quickjs_stop_call STREQUAL quickjs_stop_entry)
  message(FATAL_ERROR "${QUICKJS_DIR}/quickjs.c: __js_poll_interrupts or JS_CallInternal is not as expected; cannot patch it")
endif()
set(quickjs_patched "${quickjs_stop_call}")

# A third change, to the regular-expression matcher: it never asked the interrupt handler, so a
# pattern that backtracks for ever (/(a+)+$/ on a long near-match) held the worker past every limit
# and past its shutdown. It now asks the same handler as the interpreter every 10000 steps; a stop
# leaves the matcher with the engine's "interrupted" error, which the caller then throws as it is
# instead of its own "out of memory" one.
file(READ "${QUICKJS_DIR}/libregexp.c" libregexp_source)
set(libregexp_patched "${libregexp_source}")
function(quickjs_regexp_stop_patch variable count expected replacement)
  string(REPLACE "${expected}" "" without "${${variable}}")
  string(LENGTH "${${variable}}" length_with)
  string(LENGTH "${without}" length_without)
  string(LENGTH "${expected}" length_expected)
  math(EXPR found "(${length_with} - ${length_without}) / ${length_expected}")
  if(NOT found EQUAL count)
    message(FATAL_ERROR "${variable}: this text is not there ${count} times as expected; cannot stop the regular expressions:\n${expected}")
  endif()
  string(REPLACE "${expected}" "${replacement}" patched "${${variable}}")
  set(${variable} "${patched}" PARENT_SCOPE)
endfunction()
quickjs_regexp_stop_patch(libregexp_patched 1 "    void *opaque; /* used for stack overflow check */
" "    void *opaque; /* used for stack overflow check */
    int interrupt_counter; /* steps left until the interrupt handler is asked */
    BOOL interrupted;
")
quickjs_regexp_stop_patch(libregexp_patched 1 "        opcode = *pc++;
        switch(opcode) {
" "        if (unlikely(--s->interrupt_counter <= 0)) {
            s->interrupt_counter = 10000;
            if (lre_check_interrupt(s->opaque)) {
                s->interrupted = TRUE;
                return -1;
            }
        }
        opcode = *pc++;
        switch(opcode) {
")
quickjs_regexp_stop_patch(libregexp_patched 1 "    s->opaque = opaque;

    s->state_size = sizeof(REExecState) +
" "    s->opaque = opaque;
    s->interrupt_counter = 10000;
    s->interrupted = FALSE;

    s->state_size = sizeof(REExecState) +
")
quickjs_regexp_stop_patch(libregexp_patched 1 "    lre_realloc(s->opaque, s->state_stack, 0);
    return ret;
" "    lre_realloc(s->opaque, s->state_stack, 0);
    if (ret < 0 && s->interrupted)
        return LRE_INTERRUPTED;
    return ret;
")
quickjs_regexp_stop_patch(libregexp_patched 1 "#include \"libregexp.h\"
" "#include \"libregexp.h\"

#define LRE_INTERRUPTED (-2)
int lre_check_interrupt(void *opaque);
")
quickjs_regexp_stop_patch(quickjs_patched 2 "JS_ThrowInternalError(ctx, \"out of memory in regexp execution\");
" "if (ret != -2) JS_ThrowInternalError(ctx, \"out of memory in regexp execution\");
")
string(APPEND quickjs_patched "
int lre_check_interrupt(void *opaque) { return opaque && __js_poll_interrupts(opaque) < 0; }
")
# A fourth change. The stack text of an error is made while the error is being thrown; when that
# text finds no memory, the engine throws its "out of memory" error in its place, which frees the
# error the text was for, and the text was then set on freed memory. The error is held while its
# stack text is made.
quickjs_regexp_stop_patch(quickjs_patched 1 "    js_dbuf_init(ctx, &dbuf);
    if (filename) {
        dbuf_printf(&dbuf, \"    at %s\", filename);
" "    JS_DupValue(ctx, error_obj);
    js_dbuf_init(ctx, &dbuf);
    if (filename) {
        dbuf_printf(&dbuf, \"    at %s\", filename);
")
quickjs_regexp_stop_patch(quickjs_patched 1 "    JS_DefinePropertyValue(ctx, error_obj, JS_ATOM_stack, str,
                           JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
}
" "    JS_DefinePropertyValue(ctx, error_obj, JS_ATOM_stack, str,
                           JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_FreeValue(ctx, (JSValue)error_obj);
}
")

file(WRITE "${CMAKE_BINARY_DIR}/quickjs_patched/libregexp.c.new" "${libregexp_patched}")
configure_file("${CMAKE_BINARY_DIR}/quickjs_patched/libregexp.c.new" "${CMAKE_BINARY_DIR}/quickjs_patched/libregexp.c" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUICKJS_DIR}/libregexp.c")

file(WRITE "${CMAKE_BINARY_DIR}/quickjs_patched/quickjs.c.new" "${quickjs_patched}")
configure_file("${CMAKE_BINARY_DIR}/quickjs_patched/quickjs.c.new" "${CMAKE_BINARY_DIR}/quickjs_patched/quickjs.c" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUICKJS_DIR}/quickjs.c")

set(QUICKJS_SOURCES
  ${CMAKE_BINARY_DIR}/quickjs_patched/quickjs.c ${CMAKE_BINARY_DIR}/quickjs_patched/libregexp.c ${QUICKJS_DIR}/libunicode.c
  ${QUICKJS_DIR}/cutils.c ${QUICKJS_DIR}/libbf.c)

# The engine's headers alone: the system library is built against them and leaves the engine's
# symbols open, so each executable picks its engine by linking one of the two libraries below.
add_library(quickjs_headers INTERFACE)
target_include_directories(quickjs_headers SYSTEM INTERFACE ${QUICKJS_DIR})
target_compile_definitions(quickjs_headers INTERFACE CONFIG_BIGNUM)

# Under the sanitizers the engine keeps out of two checks it fails by design: null pointers with
# zero lengths to memcpy and the like, and opcode masks shifted into the sign bit.
set(QUICKJS_NO_SANITIZE -fno-sanitize=nonnull-attribute,shift)

add_library(quickjs SHARED ${QUICKJS_SOURCES})
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27")
target_compile_options(quickjs PRIVATE -w ${QUICKJS_NO_SANITIZE})
target_link_libraries(quickjs PUBLIC quickjs_headers PRIVATE m ${CMAKE_DL_LIBS} pthread)

# The same engine with its assertions on, whatever the build type: freeing a runtime that still
# holds a value aborts. The plugin tests link it in place of `quickjs` (tests/CMakeLists.txt).
add_library(quickjs_checked SHARED ${QUICKJS_SOURCES})
target_compile_definitions(quickjs_checked PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27")
target_compile_options(quickjs_checked PRIVATE -w ${QUICKJS_NO_SANITIZE} -UNDEBUG)
target_link_libraries(quickjs_checked PUBLIC quickjs_headers PRIVATE m ${CMAKE_DL_LIBS} pthread)

# Debian links with --as-needed, and the executable's own code calls no engine function (the
# system library does): keep the chosen engine on the executable's list of needed libraries.
set(CMAKE_LINK_LIBRARY_USING_engine "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_engine_SUPPORTED TRUE)
