// The loops of the AVX2 and SSSE3 forms over their blocks, in assembly. Their rounds
// are bound by the processor's integer units, and the compiler's own scheduling of
// them took 25 of those per round with BMI (the AVX2 form) and 23 without, plus up to
// nine copies, where 22 and six are enough: written out, both forms went from 3-4 %
// behind OpenSSL's hand-scheduled code to level with it or ahead. Written here as the
// compiler's input, so that the file builds as any other of the library.
//
// The AVX2 form takes blocks in pairs: the message schedule of both blocks in the two
// 128-bit halves of the 256-bit registers, four words at a time, beside the first
// block's rounds, with the round constants added and stored; the second block's
// rounds then only read what is stored, and start the next pair once they have read
// the words that overwrites. The SSSE3 form schedules one block beside its own rounds
// and starts the next block before the last sixteen.
//
// One round, on the eight working variables as named for it, with `bc` = b ^ c carried
// over from the round before (its a ^ b) and `ab` free:
//     h += W[t] + K[t];  h += Ch(e, f, g);  h += Sigma1(e)    (h is now T1)
//     d += h;                                                  (the new e)
//     ab = a ^ b;  bc = (ab & bc) ^ b;  h += Sigma0(a) + bc    (the new a)
// The next round takes `ab` as its `bc`, and the names turn by one. Sigma0(a) + Maj
// is summed before T1 joins it, so that the new a is one addition after T1.

#include "disc/sha256_internal.h"

#if defined(__x86_64__)

// clang-format off
__asm__(R"(
.pushsection .rodata
.balign 64
# The round constants, each group of four twice over, for both halves at once.
gravik_sha256_x86_constants:
    .long 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5
    .long 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5
    .long 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3
    .long 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174
    .long 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc
    .long 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da
    .long 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7
    .long 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967
    .long 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13
    .long 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85
    .long 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3
    .long 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070
    .long 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5
    .long 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3
    .long 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208
    .long 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
# Each 32-bit word's bytes reversed, in both halves.
gravik_sha256_x86_swap:
    .quad 0x0405060700010203, 0x0c0d0e0f08090a0b, 0x0405060700010203, 0x0c0d0e0f08090a0b
# Lanes 0 and 2 to lanes 0 and 1, zeros above; and to lanes 2 and 3, zeros below.
gravik_sha256_x86_to_low:
    .quad 0x0b0a090803020100, -1, 0x0b0a090803020100, -1
gravik_sha256_x86_to_high:
    .quad -1, 0x0b0a090803020100, -1, 0x0b0a090803020100
.popsection

# The frame: W + K (512 bytes: group g of the AVX2 form's first block at 32 g, of its
# second at 32 g + 16, of the SSSE3 form's block at 16 g), then the state's address,
# the next block's, the end's, and the caller's stack pointer.
.set GRAVIK_WK, 0
.set GRAVIK_STATE, 512
.set GRAVIK_DATA, 520
.set GRAVIK_END, 528
.set GRAVIK_CALLER_SP, 536

# The round with BMI: RORX turns a copy, ANDN gives ~e & g.
.macro GRAVIK_ROUND_BMI a, b, c, d, e, f, g, h, wk, bc, ab
    add     \wk, \h
    andn    \g, \e, %r12d
    rorx    $6, \e, %r13d
    add     %r12d, \h
    mov     \f, %r12d
    rorx    $11, \e, \ab
    and     \e, %r12d
    xor     \ab, %r13d
    rorx    $25, \e, \ab
    add     %r12d, \h
    xor     \ab, %r13d
    mov     \a, \ab
    add     %r13d, \h
    rorx    $2, \a, %r12d
    xor     \b, \ab
    rorx    $13, \a, %r13d
    and     \ab, \bc
    xor     %r13d, %r12d
    rorx    $22, \a, %r13d
    xor     \b, \bc
    xor     %r13d, %r12d
    add     \h, \d
    add     %r12d, \bc
    add     \bc, \h
.endm

# Round n of eight (the names turned n times), reading W + K at \wk.
.macro GRAVIK_ROUND_N round, n, wk
.if \n == 0
    \round %eax, %ebx, %ecx, %r8d, %edx, %r9d, %r10d, %r11d, \wk, %r14d, %r15d
.elseif \n == 1
    \round %r11d, %eax, %ebx, %ecx, %r8d, %edx, %r9d, %r10d, \wk, %r15d, %r14d
.elseif \n == 2
    \round %r10d, %r11d, %eax, %ebx, %ecx, %r8d, %edx, %r9d, \wk, %r14d, %r15d
.elseif \n == 3
    \round %r9d, %r10d, %r11d, %eax, %ebx, %ecx, %r8d, %edx, \wk, %r15d, %r14d
.elseif \n == 4
    \round %edx, %r9d, %r10d, %r11d, %eax, %ebx, %ecx, %r8d, \wk, %r14d, %r15d
.elseif \n == 5
    \round %r8d, %edx, %r9d, %r10d, %r11d, %eax, %ebx, %ecx, \wk, %r15d, %r14d
.elseif \n == 6
    \round %ecx, %r8d, %edx, %r9d, %r10d, %r11d, %eax, %ebx, \wk, %r14d, %r15d
.else
    \round %ebx, %ecx, %r8d, %edx, %r9d, %r10d, %r11d, %eax, \wk, %r15d, %r14d
.endif
.endm

# Sixteen rounds reading W + K from \base(%rdi) on, four groups \stride bytes apart.
.macro GRAVIK_SIXTEEN_ROUNDS round, stride, base
    GRAVIK_ROUND_N \round, 0, \base+0(%rdi)
    GRAVIK_ROUND_N \round, 1, \base+4(%rdi)
    GRAVIK_ROUND_N \round, 2, \base+8(%rdi)
    GRAVIK_ROUND_N \round, 3, \base+12(%rdi)
    GRAVIK_ROUND_N \round, 4, \base+\stride+0(%rdi)
    GRAVIK_ROUND_N \round, 5, \base+\stride+4(%rdi)
    GRAVIK_ROUND_N \round, 6, \base+\stride+8(%rdi)
    GRAVIK_ROUND_N \round, 7, \base+\stride+12(%rdi)
    GRAVIK_ROUND_N \round, 0, \base+2*\stride+0(%rdi)
    GRAVIK_ROUND_N \round, 1, \base+2*\stride+4(%rdi)
    GRAVIK_ROUND_N \round, 2, \base+2*\stride+8(%rdi)
    GRAVIK_ROUND_N \round, 3, \base+2*\stride+12(%rdi)
    GRAVIK_ROUND_N \round, 4, \base+3*\stride+0(%rdi)
    GRAVIK_ROUND_N \round, 5, \base+3*\stride+4(%rdi)
    GRAVIK_ROUND_N \round, 6, \base+3*\stride+8(%rdi)
    GRAVIK_ROUND_N \round, 7, \base+3*\stride+12(%rdi)
.endm

# The next four schedule words of both blocks into \w0, from w0 = W[t-16..t-13],
# w1 = W[t-12..t-9], w2 = W[t-8..t-5], w3 = W[t-4..t-1], in four parts to go between
# four rounds; the last adds the constants at \k(%rsi) and stores at \store(%rdi).
.macro GRAVIK_SCHEDULE_0 w0, w1, w2, w3
    vpalignr $4, \w0, \w1, %ymm4
    vpalignr $4, \w2, \w3, %ymm5
    vpsrld  $7, %ymm4, %ymm6
    vpslld  $25, %ymm4, %ymm7
    vpaddd  %ymm5, \w0, \w0
    vpsrld  $18, %ymm4, %ymm5
    vpxor   %ymm7, %ymm6, %ymm6
.endm
.macro GRAVIK_SCHEDULE_1 w0, w3
    vpslld  $14, %ymm4, %ymm7
    vpxor   %ymm5, %ymm6, %ymm6
    vpsrld  $3, %ymm4, %ymm4
    vpxor   %ymm7, %ymm6, %ymm6
    vpshufd $0xfa, \w3, %ymm5
    vpxor   %ymm4, %ymm6, %ymm6
    vpaddd  %ymm6, \w0, \w0
.endm
.macro GRAVIK_SCHEDULE_2 w0
    vpsrlq  $17, %ymm5, %ymm6
    vpsrlq  $19, %ymm5, %ymm7
    vpsrld  $10, %ymm5, %ymm5
    vpxor   %ymm7, %ymm6, %ymm6
    vpxor   %ymm6, %ymm5, %ymm5
    vpshufb %ymm10, %ymm5, %ymm5
    vpaddd  %ymm5, \w0, \w0
.endm
.macro GRAVIK_SCHEDULE_3 w0, k, store
    vpshufd $0x50, \w0, %ymm5
    vpsrlq  $17, %ymm5, %ymm6
    vpsrlq  $19, %ymm5, %ymm7
    vpsrld  $10, %ymm5, %ymm5
    vpxor   %ymm7, %ymm6, %ymm6
    vpxor   %ymm6, %ymm5, %ymm5
    vpshufb %ymm11, %ymm5, %ymm5
    vpaddd  %ymm5, \w0, \w0
    vpaddd  \k(%rsi), \w0, %ymm4
    vmovdqa %ymm4, \store(%rdi)
.endm

# Four rounds reading \base(%rdi) on (names turned \n times first), beside the schedule
# of the group four ahead.
.macro GRAVIK_SCHEDULED_GROUP n, base, w0, w1, w2, w3
    GRAVIK_SCHEDULE_0 \w0, \w1, \w2, \w3
    GRAVIK_ROUND_N GRAVIK_ROUND_BMI, \n, \base+0(%rdi)
    GRAVIK_SCHEDULE_1 \w0, \w3
    GRAVIK_ROUND_N GRAVIK_ROUND_BMI, \n+1, \base+4(%rdi)
    GRAVIK_SCHEDULE_2 \w0
    GRAVIK_ROUND_N GRAVIK_ROUND_BMI, \n+2, \base+8(%rdi)
    GRAVIK_SCHEDULE_3 \w0, \base, \base+128
    GRAVIK_ROUND_N GRAVIK_ROUND_BMI, \n+3, \base+12(%rdi)
.endm

# The first sixteen words of the pair at (%rsi) into ymm0-ymm3, one block in each half,
# and with their constants into the frame.
.macro GRAVIK_START_PAIR
    vmovdqu     0(%rsi), %xmm0
    vinserti128 $1, 64(%rsi), %ymm0, %ymm0
    vmovdqu     16(%rsi), %xmm1
    vinserti128 $1, 80(%rsi), %ymm1, %ymm1
    vmovdqu     32(%rsi), %xmm2
    vinserti128 $1, 96(%rsi), %ymm2, %ymm2
    vmovdqu     48(%rsi), %xmm3
    vinserti128 $1, 112(%rsi), %ymm3, %ymm3
    vpshufb     %ymm12, %ymm0, %ymm0
    vpshufb     %ymm12, %ymm1, %ymm1
    vpshufb     %ymm12, %ymm2, %ymm2
    vpshufb     %ymm12, %ymm3, %ymm3
    vpaddd      gravik_sha256_x86_constants+0(%rip), %ymm0, %ymm4
    vpaddd      gravik_sha256_x86_constants+32(%rip), %ymm1, %ymm5
    vpaddd      gravik_sha256_x86_constants+64(%rip), %ymm2, %ymm6
    vpaddd      gravik_sha256_x86_constants+96(%rip), %ymm3, %ymm7
    vmovdqa     %ymm4, GRAVIK_WK+0(%rsp)
    vmovdqa     %ymm5, GRAVIK_WK+32(%rsp)
    vmovdqa     %ymm6, GRAVIK_WK+64(%rsp)
    vmovdqa     %ymm7, GRAVIK_WK+96(%rsp)
.endm

# Adds the working variables into the state and starts the next block's carried b ^ c.
.macro GRAVIK_ADD_STATE
    mov     GRAVIK_STATE(%rsp), %rsi
    add     0(%rsi), %eax
    add     4(%rsi), %ebx
    add     8(%rsi), %ecx
    add     12(%rsi), %r8d
    add     16(%rsi), %edx
    add     20(%rsi), %r9d
    add     24(%rsi), %r10d
    add     28(%rsi), %r11d
    mov     %eax, 0(%rsi)
    mov     %ebx, 4(%rsi)
    mov     %ecx, 8(%rsi)
    mov     %r8d, 12(%rsi)
    mov     %edx, 16(%rsi)
    mov     %r9d, 20(%rsi)
    mov     %r10d, 24(%rsi)
    mov     %r11d, 28(%rsi)
    mov     %ebx, %r14d
    xor     %ecx, %r14d
.endm


# ---- The SSSE3 form: one block at a time, without BMI ----------------------------

# The round above with two-operand rotations: each rotation of e or a turns a copy,
# and the third is turned on from the second (25 = 11 + 14, 22 = 13 + 9), so that
# Sigma1 and Sigma0 take two copies each and stay three steps deep. Ch is
# ((f ^ g) & e) ^ g, having no ANDN.
.macro GRAVIK_ROUND_PLAIN a, b, c, d, e, f, g, h, wk, bc, ab
    add     \wk, \h
    mov     \e, %r13d
    mov     \e, \ab
    mov     \f, %r12d
    ror     $6, %r13d
    ror     $11, \ab
    xor     \g, %r12d
    xor     \ab, %r13d
    ror     $14, \ab
    and     \e, %r12d
    xor     \ab, %r13d
    xor     \g, %r12d
    add     %r12d, \h
    mov     \a, %r12d
    add     %r13d, \h
    mov     \a, %r13d
    ror     $2, %r12d
    ror     $13, %r13d
    add     \h, \d
    xor     %r13d, %r12d
    ror     $9, %r13d
    mov     \a, \ab
    xor     %r13d, %r12d
    xor     \b, \ab
    and     \ab, \bc
    xor     \b, \bc
    add     %r12d, \bc
    add     \bc, \h
.endm

# The schedule of one block on 128-bit registers, as above, with copies where SSE
# overwrites its first operand.
.macro GRAVIK_SSE_SCHEDULE_0 w0, w1, w2, w3
    movdqa  \w1, %xmm4
    palignr $4, \w0, %xmm4
    movdqa  \w3, %xmm5
    palignr $4, \w2, %xmm5
    paddd   %xmm5, \w0
    movdqa  %xmm4, %xmm6
    psrld   $7, %xmm6
    movdqa  %xmm4, %xmm7
    pslld   $25, %xmm7
.endm
.macro GRAVIK_SSE_SCHEDULE_1 w0, w3
    pxor    %xmm7, %xmm6
    movdqa  %xmm4, %xmm5
    psrld   $18, %xmm5
    movdqa  %xmm4, %xmm7
    pslld   $14, %xmm7
    pxor    %xmm5, %xmm6
    psrld   $3, %xmm4
    pxor    %xmm7, %xmm6
    pxor    %xmm4, %xmm6
    paddd   %xmm6, \w0
.endm
.macro GRAVIK_SSE_SCHEDULE_2 w0, w3
    pshufd  $0xfa, \w3, %xmm5
    movdqa  %xmm5, %xmm6
    psrlq   $17, %xmm6
    movdqa  %xmm5, %xmm7
    psrlq   $19, %xmm7
    psrld   $10, %xmm5
    pxor    %xmm7, %xmm6
    pxor    %xmm6, %xmm5
    pshufb  %xmm9, %xmm5
    paddd   %xmm5, \w0
.endm
.macro GRAVIK_SSE_SCHEDULE_3 w0, k, store
    pshufd  $0x50, \w0, %xmm5
    movdqa  %xmm5, %xmm6
    psrlq   $17, %xmm6
    movdqa  %xmm5, %xmm7
    psrlq   $19, %xmm7
    psrld   $10, %xmm5
    pxor    %xmm7, %xmm6
    pxor    %xmm6, %xmm5
    pshufb  %xmm10, %xmm5
    paddd   %xmm5, \w0
    movdqa  \k(%rsi), %xmm4
    paddd   \w0, %xmm4
    movdqa  %xmm4, \store(%rdi)
.endm

.macro GRAVIK_SSE_SCHEDULED_GROUP n, base, w0, w1, w2, w3
    GRAVIK_SSE_SCHEDULE_0 \w0, \w1, \w2, \w3
    GRAVIK_ROUND_N GRAVIK_ROUND_PLAIN, \n, \base+0(%rdi)
    GRAVIK_SSE_SCHEDULE_1 \w0, \w3
    GRAVIK_ROUND_N GRAVIK_ROUND_PLAIN, \n+1, \base+4(%rdi)
    GRAVIK_SSE_SCHEDULE_2 \w0, \w3
    GRAVIK_ROUND_N GRAVIK_ROUND_PLAIN, \n+2, \base+8(%rdi)
    GRAVIK_SSE_SCHEDULE_3 \w0, 2*\base, \base+64
    GRAVIK_ROUND_N GRAVIK_ROUND_PLAIN, \n+3, \base+12(%rdi)
.endm

# The first sixteen words of the block at (%rsi) into xmm0-xmm3, and with their
# constants into the frame (each group's constants are the first half of its 32 bytes).
.macro GRAVIK_SSE_START_BLOCK
    movdqu  0(%rsi), %xmm0
    movdqu  16(%rsi), %xmm1
    movdqu  32(%rsi), %xmm2
    movdqu  48(%rsi), %xmm3
    pshufb  %xmm8, %xmm0
    pshufb  %xmm8, %xmm1
    pshufb  %xmm8, %xmm2
    pshufb  %xmm8, %xmm3
    movdqa  gravik_sha256_x86_constants+0(%rip), %xmm4
    movdqa  gravik_sha256_x86_constants+32(%rip), %xmm5
    movdqa  gravik_sha256_x86_constants+64(%rip), %xmm6
    movdqa  gravik_sha256_x86_constants+96(%rip), %xmm7
    paddd   %xmm0, %xmm4
    paddd   %xmm1, %xmm5
    paddd   %xmm2, %xmm6
    paddd   %xmm3, %xmm7
    movdqa  %xmm4, GRAVIK_WK+0(%rsp)
    movdqa  %xmm5, GRAVIK_WK+16(%rsp)
    movdqa  %xmm6, GRAVIK_WK+32(%rsp)
    movdqa  %xmm7, GRAVIK_WK+48(%rsp)
.endm

# Rounds 0-47 of the first block, group by group (\stride bytes apart in the frame)
# beside the schedule of groups 4-15 in \w0-\w3; leaves %rdi at group 12.
.macro GRAVIK_SCHEDULED_ROUNDS group, stride, w0, w1, w2, w3
    lea     GRAVIK_WK(%rsp), %rdi
    lea     gravik_sha256_x86_constants+128(%rip), %rsi
    mov     $3, %ebp
1:
    \group 0, 0, \w0, \w1, \w2, \w3
    \group 4, \stride, \w1, \w2, \w3, \w0
    \group 0, 2*\stride, \w2, \w3, \w0, \w1
    \group 4, 3*\stride, \w3, \w0, \w1, \w2
    add     $4*\stride, %rdi
    add     $128, %rsi
    dec     %ebp
    jnz     1b
.endm

# The start and the end of a function the library calls.
.macro GRAVIK_FUNCTION name
.balign 64
.globl \name
.hidden \name
.type \name, @function
\name:
    .cfi_startproc
.endm

.macro GRAVIK_END_FUNCTION name
    .cfi_endproc
.size \name, .-\name
.endm

# Saves the registers the caller keeps, makes the frame (32-byte aligned) and keeps
# there the state's address (%rdi), the data's (%rsi) and its end, %rdx steps of
# 1 << \shift bytes on.
.macro GRAVIK_PROLOGUE shift
    push    %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbp, -16
    push    %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbx, -24
    push    %r12
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r12, -32
    push    %r13
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r13, -40
    push    %r14
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r14, -48
    push    %r15
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r15, -56
    mov     %rsp, %rax
    .cfi_def_cfa_register %rax
    sub     $576, %rsp
    and     $-32, %rsp
    mov     %rax, GRAVIK_CALLER_SP(%rsp)
    # From here the caller's frame is found through the pointer saved in this one.
    .cfi_escape 0x0f, 0x06, 0x77, 0x98, 0x04, 0x06, 0x23, 0x38
    mov     %rdi, GRAVIK_STATE(%rsp)
    mov     %rsi, GRAVIK_DATA(%rsp)
    shl     $\shift, %rdx
    add     %rsi, %rdx
    mov     %rdx, GRAVIK_END(%rsp)
.endm

# The working variables from the state at (%rdi), and the first block's b ^ c.
.macro GRAVIK_LOAD_STATE
    mov     0(%rdi), %eax
    mov     4(%rdi), %ebx
    mov     8(%rdi), %ecx
    mov     12(%rdi), %r8d
    mov     16(%rdi), %edx
    mov     20(%rdi), %r9d
    mov     24(%rdi), %r10d
    mov     28(%rdi), %r11d
    mov     %ebx, %r14d
    xor     %ecx, %r14d
.endm

# Moves the kept data address \step bytes on, into %rsi too, and jumps to \last when
# that is the end.
.macro GRAVIK_NEXT_DATA step, last
    mov     GRAVIK_DATA(%rsp), %rsi
    add     $\step, %rsi
    mov     %rsi, GRAVIK_DATA(%rsp)
    cmp     GRAVIK_END(%rsp), %rsi
    je      \last
.endm

.macro GRAVIK_EPILOGUE
    mov     GRAVIK_CALLER_SP(%rsp), %rsp
    .cfi_def_cfa %rsp, 56
    pop     %r15
    .cfi_adjust_cfa_offset -8
    pop     %r14
    .cfi_adjust_cfa_offset -8
    pop     %r13
    .cfi_adjust_cfa_offset -8
    pop     %r12
    .cfi_adjust_cfa_offset -8
    pop     %rbx
    .cfi_adjust_cfa_offset -8
    pop     %rbp
    .cfi_adjust_cfa_offset -8
    ret
.endm

# void gravik_sha256_avx2_pairs(uint32_t state[8], const uint8_t* data, uint64_t pairs)
# Compresses 2 * pairs blocks (pairs at least 1) into the state.
.pushsection .text
GRAVIK_FUNCTION gravik_sha256_avx2_pairs
    GRAVIK_PROLOGUE 7
    vmovdqa gravik_sha256_x86_swap(%rip), %ymm12
    vmovdqa gravik_sha256_x86_to_low(%rip), %ymm10
    vmovdqa gravik_sha256_x86_to_high(%rip), %ymm11
    GRAVIK_START_PAIR
    GRAVIK_LOAD_STATE

.Lgravik_pair:
    # The first block.
    GRAVIK_SCHEDULED_ROUNDS GRAVIK_SCHEDULED_GROUP, 32, %ymm0, %ymm1, %ymm2, %ymm3
    GRAVIK_SIXTEEN_ROUNDS GRAVIK_ROUND_BMI, 32, 0
    GRAVIK_ADD_STATE

    # The second block: rounds 0-15, then the next pair's first words, then the rest.
    lea     GRAVIK_WK+16(%rsp), %rdi
    GRAVIK_SIXTEEN_ROUNDS GRAVIK_ROUND_BMI, 32, 0
    GRAVIK_NEXT_DATA 128, .Lgravik_last
    GRAVIK_START_PAIR
.Lgravik_last:
    mov     $3, %ebp
.Lgravik_second:
    add     $128, %rdi
    GRAVIK_SIXTEEN_ROUNDS GRAVIK_ROUND_BMI, 32, 0
    dec     %ebp
    jnz     .Lgravik_second
    GRAVIK_ADD_STATE
    mov     GRAVIK_DATA(%rsp), %rsi
    cmp     GRAVIK_END(%rsp), %rsi
    jne     .Lgravik_pair

    vzeroupper
    GRAVIK_EPILOGUE
GRAVIK_END_FUNCTION gravik_sha256_avx2_pairs

# void gravik_sha256_ssse3_blocks(uint32_t state[8], const uint8_t* data, uint64_t blocks)
# Compresses the blocks (at least one) into the state.
GRAVIK_FUNCTION gravik_sha256_ssse3_blocks
    GRAVIK_PROLOGUE 6
    movdqa  gravik_sha256_x86_swap(%rip), %xmm8
    movdqa  gravik_sha256_x86_to_low(%rip), %xmm9
    movdqa  gravik_sha256_x86_to_high(%rip), %xmm10
    GRAVIK_SSE_START_BLOCK
    GRAVIK_LOAD_STATE

.Lgravik_ssse3_block:
    GRAVIK_SCHEDULED_ROUNDS GRAVIK_SSE_SCHEDULED_GROUP, 16, %xmm0, %xmm1, %xmm2, %xmm3
    # The next block's first words, then rounds 48-63.
    GRAVIK_NEXT_DATA 64, .Lgravik_ssse3_last
    GRAVIK_SSE_START_BLOCK
.Lgravik_ssse3_last:
    GRAVIK_SIXTEEN_ROUNDS GRAVIK_ROUND_PLAIN, 16, 0
    GRAVIK_ADD_STATE
    mov     GRAVIK_DATA(%rsp), %rsi
    cmp     GRAVIK_END(%rsp), %rsi
    jne     .Lgravik_ssse3_block
    GRAVIK_EPILOGUE
GRAVIK_END_FUNCTION gravik_sha256_ssse3_blocks

.popsection
)");
// clang-format on

#endif
