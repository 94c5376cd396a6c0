/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * i2c-forward: the wire format between the i2c-forward adapter and its
 * user-space responder, shared by the module and the responder.
 *
 * Every i2c_transfer() on the adapter becomes one batch, and every change
 * of a control line's level one line record. A read() of /dev/i2c-forward
 * returns exactly one of them, in the order they happened: a line changed
 * before a transfer started comes before its batch. A batch is
 *
 *	struct i2c_forward_batch	header, count 1..I2C_FORWARD_MAX_MSGS
 *	struct i2c_forward_msg		count of them, in transfer order
 *	u8				the write messages' bytes, concatenated
 *
 * and the responder answers it with one write():
 *
 *	struct i2c_forward_reply	header
 *	u8				when status is 0: the read messages'
 *					bytes, concatenated, exactly as many
 *					as they asked for
 *
 * A line record is a header with seq and count 0, then one
 * struct i2c_forward_line: what the MCU sees of a line changed (it is
 * driven high, or no longer: driven low, or an input, which the board's
 * pull-down holds low). It wants no answer. Changes are reported while a
 * responder holds the device; without one the chip still keeps its lines.
 *
 * All fields are in the machine's native byte order. A status of 0 makes
 * the transfer succeed with all its messages; a negative errno makes it fail
 * with that errno. A reply whose seq is not the batch in flight (the
 * transfer timed out or its caller was answered already) is accepted and
 * dropped.
 *
 * read() blocks until a record is pending (O_NONBLOCK: -EAGAIN; poll() reports
 * EPOLLIN) and fails with -EMSGSIZE, leaving the record pending, when the
 * buffer cannot hold it; I2C_FORWARD_BATCH_MAX always can.
 */
#ifndef I2C_FORWARD_H
#define I2C_FORWARD_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define I2C_FORWARD_DEVICE	"/dev/i2c-forward"

#define I2C_FORWARD_MAX_MSGS	42	/* as I2C_RDWR_IOCTL_MAX_MSGS */
#define I2C_FORWARD_MAX_LEN	8192	/* bytes in one message, as i2c-dev */

struct i2c_forward_batch {
	__u32 seq;	/* increases with every batch; 0 for a line record */
	__u32 count;	/* messages in the batch, 1..I2C_FORWARD_MAX_MSGS;
			 * 0: a struct i2c_forward_line follows instead */
};

struct i2c_forward_msg {
	__u16 addr;	/* 7-bit address */
	__u16 flags;	/* I2C_M_RD and friends as the caller set them,
			 * less the kernel-internal I2C_M_DMA_SAFE */
	__u16 len;	/* bytes to write, or bytes asked for by a read */
	__u16 pad;
};

/* The control lines of the adapter's GPIO chip "i2c-forward", by offset */
enum {
	I2C_FORWARD_LINE_DOWNLOAD,
	I2C_FORWARD_LINE_WATCHDOG,
	I2C_FORWARD_LINE_RESET,
	I2C_FORWARD_LINES
};

#define I2C_FORWARD_CHIP	"i2c-forward"
#define I2C_FORWARD_LINE_NAMES	{ "mcu-download", "mcu-watchdog", "mcu-reset" }

struct i2c_forward_line {
	__u32 offset;	/* I2C_FORWARD_LINE_* */
	__u32 level;	/* 1: driven high (asserted), 0: low (released) */
	__u64 time_ns;	/* CLOCK_MONOTONIC when the kernel set it */
	__u32 lost;	/* changes not reported before this one (queue full) */
	__u32 pad;
};

struct i2c_forward_reply {
	__u32 seq;	/* the batch answered */
	__s32 status;	/* 0, or a negative errno */
};

#define I2C_FORWARD_BATCH_MAX						\
	(sizeof(struct i2c_forward_batch) +				\
	 I2C_FORWARD_MAX_MSGS * (sizeof(struct i2c_forward_msg) +	\
				 I2C_FORWARD_MAX_LEN))

/*
 * The adapter's current timeout in milliseconds (i2c-dev's I2C_TIMEOUT
 * changes it): how long a reply may take before the caller gets -ETIMEDOUT.
 */
#define I2C_FORWARD_GET_TIMEOUT	_IOR('F', 0x01, __u32)

#endif /* I2C_FORWARD_H */
