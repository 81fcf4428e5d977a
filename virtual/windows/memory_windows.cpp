// Fault-safe copies for the Windows host: one string-move instruction whose
// access faults a vectored exception handler turns into a failure answer.
// Unlike WriteProcessMemory, a write into read-only memory is refused, as
// the page's protection says.
#include "services_windows.h"

#include <windows.h>

#include <mutex>

#if !defined(__i386__)
#error "the Windows host copies with 32-bit x86 code"
#endif

// ztv_guarded_copy(to, from, n): 1 when all n bytes were copied, 0 when the copy
// faulted. The fault can only happen on the instruction at
// ztv_guarded_copy_move, and the handler below sends it to
// ztv_guarded_copy_fault with the stack as it was there.
extern "C" int __cdecl ztv_guarded_copy(void *to, const void *from, size_t n);
extern "C" char ztv_guarded_copy_move[], ztv_guarded_copy_fault[];

asm(R"(
    .text
    .globl _ztv_guarded_copy
    .globl _ztv_guarded_copy_move
    .globl _ztv_guarded_copy_fault
_ztv_guarded_copy:
    pushl %esi
    pushl %edi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    cld
_ztv_guarded_copy_move:
    rep movsb
    movl $1, %eax
    popl %edi
    popl %esi
    ret
_ztv_guarded_copy_fault:
    xorl %eax, %eax
    popl %edi
    popl %esi
    ret
)");

namespace ztv::windows_host {

namespace {

LONG CALLBACK OnFault(EXCEPTION_POINTERS *exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR &&
        code != STATUS_GUARD_PAGE_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT *context = exception->ContextRecord;
    if (context->Eip != DWORD(uintptr_t(ztv_guarded_copy_move))) return EXCEPTION_CONTINUE_SEARCH;
    context->Eip = DWORD(uintptr_t(ztv_guarded_copy_fault));
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::once_flag g_handler;
bool g_handlerInstalled = false;

bool Ready() {
    std::call_once(g_handler,
                   [] { g_handlerInstalled = AddVectoredExceptionHandler(1, OnFault) != nullptr; });
    return g_handlerInstalled;
}

bool InRange(uintptr_t address, size_t n) { return address != 0 && address + n >= address; }

} // namespace

int ReadMemory(void *, uintptr_t address, void *bytes, size_t n) {
    if (n == 0) return address != 0;
    if (!InRange(address, n) || !Ready()) return 0;
    return ztv_guarded_copy(bytes, reinterpret_cast<const void *>(address), n);
}

int WriteMemory(void *, uintptr_t address, const void *bytes, size_t n) {
    if (n == 0) return address != 0;
    if (!InRange(address, n) || !Ready()) return 0;
    return ztv_guarded_copy(reinterpret_cast<void *>(address), bytes, n);
}

} // namespace ztv::windows_host
