// The media library is built as a Node addon: besides its plain C interface it
// imports these Node-API functions, bound when it loads. Nothing of ours ever
// enters the Node side of it, so a call to any of them is a fault: say which
// and stop.
#include <stdio.h>
#include <stdlib.h>

static void napi_unexpected(const char* name) {
    fprintf(stderr, "the media library called %s, which this program does not provide\n", name);
    abort();
}

#define NAPI_STUB(name)                                                                            \
    __attribute__((visibility("default"))) void name(void) {                                       \
        napi_unexpected(#name);                                                                    \
    }

NAPI_STUB(napi_add_env_cleanup_hook)
NAPI_STUB(napi_call_function)
NAPI_STUB(napi_call_threadsafe_function)
NAPI_STUB(napi_coerce_to_string)
NAPI_STUB(napi_create_arraybuffer)
NAPI_STUB(napi_create_bigint_words)
NAPI_STUB(napi_create_error)
NAPI_STUB(napi_create_external_arraybuffer)
NAPI_STUB(napi_create_function)
NAPI_STUB(napi_create_object)
NAPI_STUB(napi_create_promise)
NAPI_STUB(napi_create_reference)
NAPI_STUB(napi_create_string_utf8)
NAPI_STUB(napi_create_threadsafe_function)
NAPI_STUB(napi_create_typedarray)
NAPI_STUB(napi_define_class)
NAPI_STUB(napi_delete_reference)
NAPI_STUB(napi_fatal_exception)
NAPI_STUB(napi_get_and_clear_last_exception)
NAPI_STUB(napi_get_cb_info)
NAPI_STUB(napi_get_global)
NAPI_STUB(napi_get_named_property)
NAPI_STUB(napi_get_prototype)
NAPI_STUB(napi_get_reference_value)
NAPI_STUB(napi_get_typedarray_info)
NAPI_STUB(napi_get_undefined)
NAPI_STUB(napi_get_value_bigint_words)
NAPI_STUB(napi_get_value_bool)
NAPI_STUB(napi_get_value_string_utf8)
NAPI_STUB(napi_get_value_uint32)
NAPI_STUB(napi_is_error)
NAPI_STUB(napi_is_exception_pending)
NAPI_STUB(napi_reference_unref)
NAPI_STUB(napi_reject_deferred)
NAPI_STUB(napi_release_threadsafe_function)
NAPI_STUB(napi_remove_env_cleanup_hook)
NAPI_STUB(napi_resolve_deferred)
NAPI_STUB(napi_set_named_property)
NAPI_STUB(napi_strict_equals)
NAPI_STUB(napi_throw)
NAPI_STUB(napi_throw_error)
NAPI_STUB(napi_typeof)
NAPI_STUB(napi_unref_threadsafe_function)
NAPI_STUB(napi_unwrap)
NAPI_STUB(napi_wrap)

// Referenced by the loader, so every program that loads the media library also
// needs this one; the loader also finds the media library beside it.
__attribute__((visibility("default"))) int tellvane_napi_stub_count(void) {
    return 45;
}
