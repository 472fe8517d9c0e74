/*
 * The fast variants of memcpy_s and memset_s for x86-64.
 *
 * Their whole point is a short valid call that costs no more than the
 * platform's own memcpy or memset, and at that size the layout of the code
 * decides it: every inline size class ends in its own ret (no jump to a shared
 * tail), the classes the callers use most are reached with the fewest taken
 * branches, and nothing on those paths touches the stack. The compiler would
 * merge the returns and reorder the tests, so these four are written here;
 * other targets build the same steps from mem_fast.cpp.
 *
 * The steps and their order are those of the C++ versions in mem_fast.cpp,
 * which the unit tests compare with memcpy_s and memset_s for every count
 * and alignment. Any call that fails the fast test goes, with its arguments
 * untouched, to the error sorting shared with memcpy_s and memset_s.
 *
 * Arguments (System V): copy  rdi dest, rsi destSize, rdx src, rcx count
 *                       fill  rdi dest, rsi destSize, edx c,   rcx count
 */

/* The build takes this file on x86-64, and mem_fast.cpp instead where no
 * assembly is built (the CFI build, whose checks cannot cover assembly). */

/* Largest capacity a destination may have; equal to SEC_MAX_DEST_SIZE,
 * which mem_x86_64.cpp checks at compile time against this value. */
#define MAX_DEST_SIZE 0x7fffffff
/* Largest inline copy and fill. */
#define INLINE_COPY_MAX 64
#define INLINE_FILL_MAX 32

    .text

/* The limit test, once count in 1..destSize (fills: count <= destSize) is
 * known. With the capacity limit, the capacity is tested, and the count lies
 * below it. The variants without it test the count instead: a count above
 * the maximum can never be valid, and without this test a huge count with
 * distant pointers would pass the disjointness test and reach the copy. Such
 * a call goes to the error path, which reports the capacity above the
 * maximum as memcpy_s and memset_s do. Both forms encode to the same length,
 * so the twins' code lies at the same offsets, with the same branches: for
 * calls of a few cycles, where the branches fall shows in the timing. */
.macro LIMIT_TEST check_max, target
.if \check_max
    cmp     $MAX_DEST_SIZE, %rsi
.else
    cmp     $MAX_DEST_SIZE, %rcx
.endif
    ja      \target
.endm

/* COPY_FAST name, check_max */
.macro COPY_FAST name, check_max
    .globl \name
    .type \name, @function
    .p2align 7
\name:
    .cfi_startproc
    /* count in 1..destSize: count - 1 < destSize, count 0 wrapping. */
    lea     -1(%rcx), %rax
    cmp     %rsi, %rax
    jae     .Lcopy_error_\name
    LIMIT_TEST \check_max, .Lcopy_error_\name
    /* lo, hi: the lower and the higher address. lo == 0 when either is
     * null; hi - lo >= count when the ranges are disjoint (equal pointers
     * fail it, as count >= 1). The distance cannot wrap, as lo + count
     * could for a huge count. */
    mov     %rdx, %rax
    mov     %rdi, %r8
    cmp     %rdi, %rdx
    cmova   %rdi, %rax
    cmova   %rdx, %r8
    test    %rax, %rax
    je      .Lcopy_error_\name
    sub     %rax, %r8
    cmp     %rcx, %r8
    jb      .Lcopy_error_\name
    /* Both pointers 8-byte aligned, else byte by byte. */
    mov     %edi, %eax
    or      %edx, %eax
    test    $7, %al
    jne     .Lcopy_unaligned_\name
    /* A chain of tests, each taken only by its own size class, so every
     * class but the shortest is reached with one taken branch. */
    cmp     $16, %rcx
    ja      .Lcopy_17_\name
    cmp     $8, %ecx
    jae     .Lcopy_8_16_\name
    cmp     $4, %ecx
    jae     .Lcopy_4_7_\name
    movzbl  (%rdx), %eax
    cmp     $1, %ecx
    ja      .Lcopy_2_3_\name
    mov     %al, (%rdi)
    xor     %eax, %eax
    ret
    .p2align 4
.Lcopy_2_3_\name:
    /* 2..3: 2 bytes at each end. */
    movzwl  (%rdx), %eax
    movzwl  -2(%rdx,%rcx), %esi
    mov     %ax, (%rdi)
    mov     %si, -2(%rdi,%rcx)
    xor     %eax, %eax
    ret
    .p2align 4
.Lcopy_4_7_\name:
    /* 4..7: 4 bytes at each end. */
    mov     (%rdx), %eax
    mov     -4(%rdx,%rcx), %esi
    mov     %eax, (%rdi)
    mov     %esi, -4(%rdi,%rcx)
    xor     %eax, %eax
    ret
    .p2align 4
.Lcopy_8_16_\name:
    /* 8..16: 8 bytes at each end. */
    mov     (%rdx), %rax
    mov     -8(%rdx,%rcx), %rsi
    mov     %rax, (%rdi)
    mov     %rsi, -8(%rdi,%rcx)
    xor     %eax, %eax
    ret
    .p2align 4
.Lcopy_17_\name:
    cmp     $32, %rcx
    ja      .Lcopy_33_\name
    /* 17..32: 16 bytes at each end. */
    movdqu  (%rdx), %xmm0
    movdqu  -16(%rdx,%rcx), %xmm1
    movdqu  %xmm0, (%rdi)
    movdqu  %xmm1, -16(%rdi,%rcx)
    xor     %eax, %eax
    ret
    .p2align 4
.Lcopy_33_\name:
    cmp     $INLINE_COPY_MAX, %rcx
    ja      .Lcopy_platform_\name
    /* 33..64: 32 bytes at each end. */
    movdqu  (%rdx), %xmm0
    movdqu  16(%rdx), %xmm1
    movdqu  -32(%rdx,%rcx), %xmm2
    movdqu  -16(%rdx,%rcx), %xmm3
    movdqu  %xmm0, (%rdi)
    movdqu  %xmm1, 16(%rdi)
    movdqu  %xmm2, -32(%rdi,%rcx)
    movdqu  %xmm3, -16(%rdi,%rcx)
    xor     %eax, %eax
    ret
.Lcopy_unaligned_\name:
    cmp     $INLINE_COPY_MAX, %rcx
    ja      .Lcopy_platform_\name
    xor     %eax, %eax
.Lcopy_byte_\name:
    movzbl  (%rdx,%rax), %esi
    mov     %sil, (%rdi,%rax)
    inc     %rax
    cmp     %rcx, %rax
    jb      .Lcopy_byte_\name
    xor     %eax, %eax
    ret
.Lcopy_platform_\name:
    /* Above 64 bytes: the platform copy, and SEC_OK rather than its result. */
    sub     $8, %rsp
    .cfi_adjust_cfa_offset 8
    mov     %rdx, %rsi
    mov     %rcx, %rdx
    call    memcpy@PLT
    add     $8, %rsp
    .cfi_adjust_cfa_offset -8
    xor     %eax, %eax
    ret
.Lcopy_error_\name:
    jmp     gdx_CopyError
    .cfi_endproc
    .size \name, . - \name
.endm

/* FILL_FAST name, check_max */
.macro FILL_FAST name, check_max
    .globl \name
    .type \name, @function
    .p2align 7
\name:
    .cfi_startproc
    cmp     %rsi, %rcx
    ja      .Lfill_error_\name
    LIMIT_TEST \check_max, .Lfill_error_\name
    test    %rdi, %rdi
    je      .Lfill_error_\name
    test    $7, %dil
    jne     .Lfill_unaligned_\name
    /* 0..3 first: the one-byte fill is the common short case. */
    cmp     $4, %rcx
    jb      .Lfill_0_3_\name
    cmp     $16, %rcx
    ja      .Lfill_17_\name
    cmp     $8, %ecx
    jae     .Lfill_8_16_\name
    /* 4..7: 4 bytes at each end. */
    movzbl  %dl, %eax
    imul    $0x01010101, %eax, %eax
    mov     %eax, (%rdi)
    mov     %eax, -4(%rdi,%rcx)
    xor     %eax, %eax
    ret
    .p2align 4
.Lfill_0_3_\name:
    cmp     $1, %ecx
    ja      .Lfill_2_3_\name
    jb      .Lfill_done_\name
    mov     %dl, (%rdi)
.Lfill_done_\name:
    xor     %eax, %eax
    ret
    .p2align 4
.Lfill_2_3_\name:
    /* 2..3: 2 bytes at each end. */
    movzbl  %dl, %eax
    imul    $0x0101, %eax, %eax
    mov     %ax, (%rdi)
    mov     %ax, -2(%rdi,%rcx)
    xor     %eax, %eax
    ret
    .p2align 4
.Lfill_8_16_\name:
    /* 8..16: 8 bytes at each end. */
    movzbl  %dl, %eax
    movabs  $0x0101010101010101, %r8
    imul    %r8, %rax
    mov     %rax, (%rdi)
    mov     %rax, -8(%rdi,%rcx)
    xor     %eax, %eax
    ret
    .p2align 4
.Lfill_17_\name:
    cmp     $INLINE_FILL_MAX, %rcx
    ja      .Lfill_platform_\name
    /* 17..32: 16 bytes at each end. */
    movzbl  %dl, %eax
    movabs  $0x0101010101010101, %r8
    imul    %r8, %rax
    movq    %rax, %xmm0
    punpcklqdq %xmm0, %xmm0
    movdqu  %xmm0, (%rdi)
    movdqu  %xmm0, -16(%rdi,%rcx)
    xor     %eax, %eax
    ret
.Lfill_unaligned_\name:
    cmp     $INLINE_FILL_MAX, %rcx
    ja      .Lfill_platform_\name
    xor     %eax, %eax
    test    %rcx, %rcx
    je      .Lfill_unaligned_done_\name
.Lfill_byte_\name:
    mov     %dl, (%rdi,%rax)
    inc     %rax
    cmp     %rcx, %rax
    jb      .Lfill_byte_\name
    xor     %eax, %eax
.Lfill_unaligned_done_\name:
    ret
.Lfill_platform_\name:
    /* Above 32 bytes: the platform fill, and SEC_OK rather than its result. */
    sub     $8, %rsp
    .cfi_adjust_cfa_offset 8
    mov     %edx, %esi
    mov     %rcx, %rdx
    call    memset@PLT
    add     $8, %rsp
    .cfi_adjust_cfa_offset -8
    xor     %eax, %eax
    ret
.Lfill_error_\name:
    jmp     gdx_FillError
    .cfi_endproc
    .size \name, . - \name
.endm

    COPY_FAST memcpy_sOptAsm, 1
    COPY_FAST memcpy_sOptTc, 0
    FILL_FAST memset_sOptAsm, 1
    FILL_FAST memset_sOptTc, 0

    .section .note.GNU-stack, "", @progbits
