// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * i2c-forward: an I2C adapter with no hardware behind it. It registers bus 0
 * and hands every master_xfer() batch to a user-space responder through the
 * misc device /dev/i2c-forward, which answers as the devices on the bus
 * would. The wire format is described in i2c_forward.h.
 *
 * Everything above master_xfer() is the kernel's own: i2c-core's locking,
 * SMBus emulation and quirk checks, i2c-dev's address checks, and in-kernel
 * client drivers such as at24.
 *
 * The module also registers the GPIO chip "i2c-forward" with the MCU's three
 * control lines (mcu-download, mcu-watchdog, mcu-reset), so that gpiolib,
 * its sysfs interface and its character device decide what a line does.
 * Like a plain SoC GPIO controller's, each line starts as an input (the
 * board's pull-down holds it low) and keeps its direction and output latch
 * until they are set again: when its user releases it, too. Each change of
 * what the MCU sees (a line driven high, or no longer) reaches the responder
 * through the same misc device, in order with the transfers.
 * /sys/class/misc/i2c-forward/lines shows how the chip drives them.
 */

#include <linux/completion.h>
#include <linux/fs.h>
#include <linux/gpio/driver.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/sysfs.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "i2c_forward.h"

/**
 * enum fwd_state - where the batch in flight is
 * @FWD_IDLE: no transfer is waiting
 * @FWD_PENDING: a transfer waits for the responder to read it
 * @FWD_SENT: the responder has read it; its reply is awaited
 * @FWD_DONE: the reply (or the responder's departure) settled it
 */
enum fwd_state {
	FWD_IDLE,
	FWD_PENDING,
	FWD_SENT,
	FWD_DONE,
};

/* Line changes that wait for the responder; more are counted as lost */
#define FWD_LINE_QUEUE	32

static const char *const fwd_line_names[I2C_FORWARD_LINES] =
	I2C_FORWARD_LINE_NAMES;

/**
 * struct i2c_forward - the adapter, its GPIO chip and its responder's end
 * @adap: I2C bus 0
 * @misc: /dev/i2c-forward
 * @gc: the control lines
 * @lock: guards everything below
 * @readq: the responder waits here for a batch
 * @done: the transfer waits here for its reply
 * @responder: the misc device is open (one responder at a time)
 * @state: where the batch in flight is
 * @seq: number of the latest batch
 * @msgs: the batch's messages, owned by the caller of master_xfer()
 * @num: number of @msgs
 * @status: master_xfer()'s result once @state is FWD_DONE
 * @output: each line is an output (the chip drives it); at load, none is
 * @level: each line's output latch
 * @lines: line changes the responder has not read, oldest at @lines_head
 * @lines_head: index of the oldest in @lines
 * @lines_len: how many there are
 * @lines_first: how many of them came before the batch in flight
 * @lost: changes dropped since the last one queued (the queue was full)
 *
 * i2c-core's bus lock serialises master_xfer(), so one batch at most is in
 * flight.
 */
struct i2c_forward {
	struct i2c_adapter adap;
	struct miscdevice misc;
	struct gpio_chip gc;
	struct mutex lock;
	wait_queue_head_t readq;
	struct completion done;
	bool responder;
	enum fwd_state state;
	u32 seq;
	struct i2c_msg *msgs;
	int num;
	int status;
	bool output[I2C_FORWARD_LINES];
	u8 level[I2C_FORWARD_LINES];
	struct i2c_forward_line lines[FWD_LINE_QUEUE];
	unsigned int lines_head;
	unsigned int lines_len;
	unsigned int lines_first;
	u32 lost;
};

static struct i2c_forward fwd;

static size_t fwd_bytes(const struct i2c_forward *f, bool reads)
{
	size_t bytes = 0;
	int i;

	for (i = 0; i < f->num; i++)
		if (!!(f->msgs[i].flags & I2C_M_RD) == reads)
			bytes += f->msgs[i].len;
	return bytes;
}

/**
 * fwd_xfer() - hand a batch to the responder and wait for its answer
 * @adap: the adapter
 * @msgs: the messages; read messages are filled from the reply
 * @num: number of messages, already checked against the quirks
 *
 * Return: @num, the responder's negative errno, -ENXIO when no responder
 * is there (or it leaves), or -ETIMEDOUT after the adapter's timeout.
 */
static int fwd_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	struct i2c_forward *f = i2c_get_adapdata(adap);
	int i, ret;

	/* SMBus block reads are not offered: their length comes off the wire */
	for (i = 0; i < num; i++)
		if (msgs[i].flags & I2C_M_RECV_LEN)
			return -EOPNOTSUPP;

	mutex_lock(&f->lock);
	if (!f->responder) {
		mutex_unlock(&f->lock);
		return -ENXIO;
	}
	f->seq++;
	f->msgs = msgs;
	f->num = num;
	f->state = FWD_PENDING;
	/* Lines set before this transfer reach the responder first */
	f->lines_first = f->lines_len;
	reinit_completion(&f->done);
	mutex_unlock(&f->lock);
	wake_up_interruptible(&f->readq);

	wait_for_completion_timeout(&f->done, adap->timeout);

	/* A reply may have landed between the timeout and here: it counts */
	mutex_lock(&f->lock);
	ret = f->state == FWD_DONE ? f->status : -ETIMEDOUT;
	f->state = FWD_IDLE;
	f->msgs = NULL;
	f->num = 0;
	mutex_unlock(&f->lock);
	return ret;
}

static u32 fwd_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
}

static const struct i2c_algorithm fwd_algorithm = {
	.master_xfer = fwd_xfer,
	.functionality = fwd_functionality,
};

/* i2c-core refuses larger batches with -EOPNOTSUPP and says why */
static const struct i2c_adapter_quirks fwd_quirks = {
	.max_num_msgs = I2C_FORWARD_MAX_MSGS,
	.max_write_len = I2C_FORWARD_MAX_LEN,
	.max_read_len = I2C_FORWARD_MAX_LEN,
};

/* What the MCU sees of a line: high only while it is driven high */
static int fwd_line_seen(const struct i2c_forward *f, unsigned int offset)
{
	return f->output[offset] && f->level[offset];
}

/*
 * A line made an output or an input, or its latch set to @value (when not
 * negative): a change of what the MCU sees waits for the responder. Without
 * a responder there is nobody to tell; the chip keeps the line as it is set.
 */
static void fwd_line_set(struct i2c_forward *f, unsigned int offset,
			 int output, int value)
{
	struct i2c_forward_line *change;
	bool queued = false;
	int seen;

	mutex_lock(&f->lock);
	seen = fwd_line_seen(f, offset);
	if (output >= 0)
		f->output[offset] = output;
	if (value >= 0)
		f->level[offset] = !!value;
	if (fwd_line_seen(f, offset) == seen || !f->responder)
		goto out;
	if (f->lines_len == FWD_LINE_QUEUE) {
		f->lost++;
		goto out;
	}
	change = &f->lines[(f->lines_head + f->lines_len) % FWD_LINE_QUEUE];
	change->offset = offset;
	change->level = !seen;
	change->time_ns = ktime_get_ns();
	change->lost = f->lost;
	change->pad = 0;
	f->lost = 0;
	f->lines_len++;
	queued = true;
out:
	mutex_unlock(&f->lock);
	if (queued)
		wake_up_interruptible(&f->readq);
}

static int fwd_gpio_get_direction(struct gpio_chip *gc, unsigned int offset)
{
	struct i2c_forward *f = gpiochip_get_data(gc);
	bool output;

	mutex_lock(&f->lock);
	output = f->output[offset];
	mutex_unlock(&f->lock);
	return output ? GPIO_LINE_DIRECTION_OUT : GPIO_LINE_DIRECTION_IN;
}

/* An input drives nothing: the board's pull-down holds the line low */
static int fwd_gpio_direction_input(struct gpio_chip *gc, unsigned int offset)
{
	fwd_line_set(gpiochip_get_data(gc), offset, false, -1);
	return 0;
}

static int fwd_gpio_direction_output(struct gpio_chip *gc,
				     unsigned int offset, int value)
{
	fwd_line_set(gpiochip_get_data(gc), offset, true, !!value);
	return 0;
}

/* The output latch; it drives the line only while the line is an output */
static void fwd_gpio_set(struct gpio_chip *gc, unsigned int offset, int value)
{
	fwd_line_set(gpiochip_get_data(gc), offset, -1, !!value);
}

static int fwd_gpio_get(struct gpio_chip *gc, unsigned int offset)
{
	struct i2c_forward *f = gpiochip_get_data(gc);
	int value;

	mutex_lock(&f->lock);
	value = fwd_line_seen(f, offset);
	mutex_unlock(&f->lock);
	return value;
}

static int fwd_open(struct inode *inode, struct file *file)
{
	struct i2c_forward *f = container_of(file->private_data,
					     struct i2c_forward, misc);
	int ret = 0;

	mutex_lock(&f->lock);
	if (f->responder)
		ret = -EBUSY;
	else
		f->responder = true;
	mutex_unlock(&f->lock);
	if (ret)
		return ret;
	file->private_data = f;
	return stream_open(inode, file);
}

static int fwd_release(struct inode *inode, struct file *file)
{
	struct i2c_forward *f = file->private_data;

	mutex_lock(&f->lock);
	f->responder = false;
	f->lines_len = 0;
	f->lines_first = 0;
	f->lost = 0;
	/* The transfer in flight loses its answerer: fail it now */
	if (f->state == FWD_PENDING || f->state == FWD_SENT) {
		f->status = -ENXIO;
		f->state = FWD_DONE;
		complete(&f->done);
	}
	mutex_unlock(&f->lock);
	return 0;
}

static int fwd_copy_batch(struct i2c_forward *f, char __user *buf)
{
	struct i2c_forward_batch hdr = { .seq = f->seq, .count = f->num };
	struct i2c_forward_msg desc = { 0 };
	size_t off = sizeof(hdr);
	int i;

	if (copy_to_user(buf, &hdr, sizeof(hdr)))
		return -EFAULT;
	for (i = 0; i < f->num; i++) {
		desc.addr = f->msgs[i].addr;
		/* DMA safety is a property of kernel memory, not of the bus */
		desc.flags = f->msgs[i].flags & ~I2C_M_DMA_SAFE;
		desc.len = f->msgs[i].len;
		if (copy_to_user(buf + off, &desc, sizeof(desc)))
			return -EFAULT;
		off += sizeof(desc);
	}
	for (i = 0; i < f->num; i++) {
		if (f->msgs[i].flags & I2C_M_RD)
			continue;
		if (copy_to_user(buf + off, f->msgs[i].buf, f->msgs[i].len))
			return -EFAULT;
		off += f->msgs[i].len;
	}
	return 0;
}

static bool fwd_readable(struct i2c_forward *f)
{
	return READ_ONCE(f->state) == FWD_PENDING || READ_ONCE(f->lines_len);
}

/* The oldest line change, as a record; the caller holds the lock */
static ssize_t fwd_copy_line(struct i2c_forward *f, char __user *buf,
			     size_t count)
{
	struct i2c_forward_batch hdr = { .seq = 0, .count = 0 };
	struct i2c_forward_line *change = &f->lines[f->lines_head];
	size_t size = sizeof(hdr) + sizeof(*change);

	if (count < size)
		return -EMSGSIZE;
	if (copy_to_user(buf, &hdr, sizeof(hdr)) ||
	    copy_to_user(buf + sizeof(hdr), change, sizeof(*change)))
		return -EFAULT;
	f->lines_head = (f->lines_head + 1) % FWD_LINE_QUEUE;
	f->lines_len--;
	if (f->state == FWD_PENDING && f->lines_first)
		f->lines_first--;
	return size;
}

static ssize_t fwd_read(struct file *file, char __user *buf, size_t count,
			loff_t *ppos)
{
	struct i2c_forward *f = file->private_data;
	size_t size;
	ssize_t ret;

	mutex_lock(&f->lock);
	while (!fwd_readable(f)) {
		mutex_unlock(&f->lock);
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		ret = wait_event_interruptible(f->readq, fwd_readable(f));
		if (ret)
			return ret;
		mutex_lock(&f->lock);
	}

	/* Whichever happened first: a line change or the pending batch */
	if (f->lines_len && (f->state != FWD_PENDING || f->lines_first)) {
		ret = fwd_copy_line(f, buf, count);
		mutex_unlock(&f->lock);
		return ret;
	}

	size = sizeof(struct i2c_forward_batch) +
	       f->num * sizeof(struct i2c_forward_msg) + fwd_bytes(f, false);
	if (count < size) {
		ret = -EMSGSIZE;
	} else {
		ret = fwd_copy_batch(f, buf);
		if (!ret) {
			f->state = FWD_SENT;
			ret = size;
		}
	}
	mutex_unlock(&f->lock);
	return ret;
}

static ssize_t fwd_write(struct file *file, const char __user *buf,
			 size_t count, loff_t *ppos)
{
	struct i2c_forward *f = file->private_data;
	struct i2c_forward_reply reply;
	size_t off = sizeof(reply);
	ssize_t ret = count;
	int i;

	if (count < sizeof(reply))
		return -EINVAL;
	if (copy_from_user(&reply, buf, sizeof(reply)))
		return -EFAULT;
	if (reply.status > 0 || reply.status < -MAX_ERRNO)
		return -EINVAL;

	mutex_lock(&f->lock);
	if (f->state != FWD_SENT || reply.seq != f->seq)
		goto out;	/* stale: that caller has its answer already */

	if (count != off + (reply.status ? 0 : fwd_bytes(f, true))) {
		ret = -EINVAL;
		goto out;
	}
	if (!reply.status) {
		for (i = 0; i < f->num; i++) {
			if (!(f->msgs[i].flags & I2C_M_RD))
				continue;
			if (copy_from_user(f->msgs[i].buf, buf + off,
					   f->msgs[i].len)) {
				ret = -EFAULT;
				goto out;
			}
			off += f->msgs[i].len;
		}
	}
	f->status = reply.status ? reply.status : f->num;
	f->state = FWD_DONE;
	complete(&f->done);
out:
	mutex_unlock(&f->lock);
	return ret;
}

static __poll_t fwd_poll(struct file *file, poll_table *wait)
{
	struct i2c_forward *f = file->private_data;

	poll_wait(file, &f->readq, wait);
	return fwd_readable(f) ? EPOLLIN | EPOLLRDNORM : 0;
}

static long fwd_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct i2c_forward *f = file->private_data;

	switch (cmd) {
	case I2C_FORWARD_GET_TIMEOUT:
		return put_user(jiffies_to_msecs(READ_ONCE(f->adap.timeout)),
				(__u32 __user *)arg);
	default:
		return -ENOTTY;
	}
}

static const struct file_operations fwd_fops = {
	.owner = THIS_MODULE,
	.open = fwd_open,
	.release = fwd_release,
	.read = fwd_read,
	.write = fwd_write,
	.poll = fwd_poll,
	.unlocked_ioctl = fwd_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.llseek = no_llseek,
};

/* "mcu-download=w mcu-watchdog=- mcu-reset=c": driven high, input, low */
static ssize_t lines_show(struct device *dev, struct device_attribute *attr,
			  char *buf)
{
	struct miscdevice *misc = dev_get_drvdata(dev);
	struct i2c_forward *f = container_of(misc, struct i2c_forward, misc);
	int len = 0;
	int i;

	mutex_lock(&f->lock);
	for (i = 0; i < I2C_FORWARD_LINES; i++)
		len += sysfs_emit_at(buf, len, "%s%s=%c", i ? " " : "",
				     fwd_line_names[i],
				     !f->output[i] ? '-' :
				     f->level[i] ? 'w' : 'c');
	mutex_unlock(&f->lock);
	return len + sysfs_emit_at(buf, len, "\n");
}
static DEVICE_ATTR_RO(lines);

static struct attribute *fwd_attrs[] = {
	&dev_attr_lines.attr,
	NULL,
};
ATTRIBUTE_GROUPS(fwd);

static int __init fwd_init(void)
{
	struct i2c_forward *f = &fwd;
	int ret;

	mutex_init(&f->lock);
	init_waitqueue_head(&f->readq);
	init_completion(&f->done);

	f->misc.minor = MISC_DYNAMIC_MINOR;
	f->misc.name = "i2c-forward";
	f->misc.fops = &fwd_fops;
	f->misc.groups = fwd_groups;
	ret = misc_register(&f->misc);
	if (ret)
		return ret;

	f->gc.label = I2C_FORWARD_CHIP;
	f->gc.parent = f->misc.this_device;
	f->gc.owner = THIS_MODULE;
	f->gc.base = -1;
	f->gc.ngpio = I2C_FORWARD_LINES;
	f->gc.names = fwd_line_names;
	/* The lines' users may wait for the responder's lock */
	f->gc.can_sleep = true;
	f->gc.get_direction = fwd_gpio_get_direction;
	f->gc.direction_input = fwd_gpio_direction_input;
	f->gc.direction_output = fwd_gpio_direction_output;
	f->gc.get = fwd_gpio_get;
	f->gc.set = fwd_gpio_set;
	ret = gpiochip_add_data(&f->gc, f);
	if (ret) {
		misc_deregister(&f->misc);
		return ret;
	}

	f->adap.owner = THIS_MODULE;
	f->adap.algo = &fwd_algorithm;
	f->adap.quirks = &fwd_quirks;
	f->adap.nr = 0;
	/* A failed transfer reaches the caller as it is, never repeated */
	f->adap.retries = 0;
	strscpy(f->adap.name, "i2c-forward", sizeof(f->adap.name));
	i2c_set_adapdata(&f->adap, f);
	ret = i2c_add_numbered_adapter(&f->adap);
	if (ret) {
		gpiochip_remove(&f->gc);
		misc_deregister(&f->misc);
		return ret;
	}
	return 0;
}

static void __exit fwd_exit(void)
{
	/*
	 * The responder holds a module reference while it is attached, and so
	 * does every requested line (an exported one too)
	 */
	i2c_del_adapter(&fwd.adap);
	gpiochip_remove(&fwd.gc);
	misc_deregister(&fwd.misc);
}

module_init(fwd_init);
module_exit(fwd_exit);

MODULE_DESCRIPTION("I2C bus 0 and its control lines, answered from user space");
MODULE_LICENSE("Dual MIT/GPL");
