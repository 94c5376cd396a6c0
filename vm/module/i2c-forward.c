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
 */

#include <linux/completion.h>
#include <linux/fs.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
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

/**
 * struct i2c_forward - the adapter and its responder's end
 * @adap: I2C bus 0
 * @misc: /dev/i2c-forward
 * @lock: guards everything below
 * @readq: the responder waits here for a batch
 * @done: the transfer waits here for its reply
 * @responder: the misc device is open (one responder at a time)
 * @state: where the batch in flight is
 * @seq: number of the latest batch
 * @msgs: the batch's messages, owned by the caller of master_xfer()
 * @num: number of @msgs
 * @status: master_xfer()'s result once @state is FWD_DONE
 *
 * i2c-core's bus lock serialises master_xfer(), so one batch at most is in
 * flight.
 */
struct i2c_forward {
	struct i2c_adapter adap;
	struct miscdevice misc;
	struct mutex lock;
	wait_queue_head_t readq;
	struct completion done;
	bool responder;
	enum fwd_state state;
	u32 seq;
	struct i2c_msg *msgs;
	int num;
	int status;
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

static ssize_t fwd_read(struct file *file, char __user *buf, size_t count,
			loff_t *ppos)
{
	struct i2c_forward *f = file->private_data;
	size_t size;
	ssize_t ret;

	mutex_lock(&f->lock);
	while (f->state != FWD_PENDING) {
		mutex_unlock(&f->lock);
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		ret = wait_event_interruptible(f->readq,
					       READ_ONCE(f->state) == FWD_PENDING);
		if (ret)
			return ret;
		mutex_lock(&f->lock);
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
	return READ_ONCE(f->state) == FWD_PENDING ? EPOLLIN | EPOLLRDNORM : 0;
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
	ret = misc_register(&f->misc);
	if (ret)
		return ret;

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
		misc_deregister(&f->misc);
		return ret;
	}
	return 0;
}

static void __exit fwd_exit(void)
{
	/* The responder holds a module reference while it is attached */
	i2c_del_adapter(&fwd.adap);
	misc_deregister(&fwd.misc);
}

module_init(fwd_init);
module_exit(fwd_exit);

MODULE_DESCRIPTION("I2C bus 0 answered by a user-space responder");
MODULE_LICENSE("Dual MIT/GPL");
