/* Raises one exception with known values in r0..r12 and hands the register
 * contents seen after the return to probe_check (handler_return_probe.cpp).
 *
 *   uint32_t probe_nmi(void), probe_svc(void), probe_pendsv(void),
 *            probe_debugmon(void)
 * each return probe_check's mismatch mask (0 = every register intact).
 * r0/r1 carry the trigger's address and value, r2..r12 fixed patterns.
 */
    .syntax unified
    .cpu cortex-m3
    .thumb
    .text

    .equ ICSR, 0xE000ED04
    .equ NMIPENDSET, 0x80000000
    .equ PENDSVSET, 0x10000000
    .equ DEMCR, 0xE000EDFC
    .equ MON_EN_PEND, 0x00030000

.macro load_patterns
    ldr r2, =0xA5A50002
    ldr r3, =0xA5A50003
    ldr r4, =0xA5A50004
    ldr r5, =0xA5A50005
    ldr r6, =0xA5A50006
    ldr r7, =0xA5A50007
    ldr r8, =0xA5A50008
    ldr r9, =0xA5A50009
    ldr r10, =0xA5A5000A
    ldr r11, =0xA5A5000B
    ldr r12, =0xA5A5000C
.endm

/* probe name, kind, r0 value, r1 value, trigger instruction(s) */
.macro probe name, kind, r0value, r1value, trigger:vararg
    .global \name
    .type \name, %function
    .thumb_func
\name:
    push {r4-r11, lr}
    mov r0, sp
    ldr r1, =probe_sp_before
    str r0, [r1]
    ldr r0, =\r0value
    ldr r1, =\r1value
    load_patterns
    \trigger
    dsb
    isb
    nop
    nop
    push {r0-r12}
    mov r0, sp              /* saved r0..r12 */
    add r1, sp, #52         /* sp as the code saw it after the return */
    movs r2, #\kind
    bl probe_check
    add sp, sp, #52
    pop {r4-r11, pc}
    .ltorg
    .size \name, . - \name
.endm

    probe probe_nmi, 0, ICSR, NMIPENDSET, str r1, [r0]
    probe probe_svc, 1, 0xA5A50000, 0xA5A50001, svc 0
    probe probe_pendsv, 2, ICSR, PENDSVSET, str r1, [r0]
    probe probe_debugmon, 3, DEMCR, MON_EN_PEND, str r1, [r0]
